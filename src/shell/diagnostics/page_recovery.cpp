/*
 * Hooks the end of a window's page process: the handler logs it when diagnostics are on and have a
 * folder, and reloads the page in either case.
 */
#include "shell/diagnostics/page_recovery.hpp"

#include "core/text_format.hpp"
#include "framework/webview.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"

namespace yeru::shell {

void recover_page_of(const framework::App& app, const std::shared_ptr<framework::Window>& window) {
  const auto webview = window->webview();
  if (!webview) return;
  // Holds the app weakly so that the handler does not keep it alive; once the app is gone, nothing
  // is logged or reloaded.
  webview->add_page_process_ended_handler([weak_app = app.weak()](framework::Webview& page, const std::string& reason) {
    const auto live = weak_app.lock();
    if (!live) return;
    const auto diagnostics = live->states().find<Diagnostics>();
    if (diagnostics && diagnostics->enabled() && diagnostics->folder()) {
      append_log_entry(*diagnostics->folder() / crash_log_name, diagnostics->clock().unix_ms(),
                       format_text("page process of window {} ended ({}); the page is loaded again", page.label(), reason));
    }
    (void)page.reload();
  });
}

}  // namespace yeru::shell
