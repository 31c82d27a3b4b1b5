#include "shell/setup/run.hpp"

#include "config/config.hpp"
#include "core/text_format.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/gtk/keybinder_shortcuts.hpp"
#include "framework/invoke_key.hpp"
#include "framework/single_instance.hpp"
#include "platform/gtk/gtk_default_app_chooser.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/x11/x11_foreground_window.hpp"
#include "shell/desktop_integration/identity_entry.hpp"
#include "shell/launch/process_start.hpp"
#include "tool_runtime/tool_process.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yeru::shell {

namespace {

constexpr std::size_t context_thread_stack = 8u * 1024u * 1024u;
[[noreturn]] void fail_start_up(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(fatal_exit_code);
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
struct ContextJob {
  Result<config::AppContext> result = Error{"the context was not built"};
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = config::make_app_context();
  } catch (const std::exception& e) {
    job->result = Error{e.what()};
  } catch (...) {
    job->result = Error{"unknown failure"};
  }
  return nullptr;
}

std::shared_ptr<const config::AppContext> make_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail_start_up("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    fail_start_up(format_text("[yeru] the generated application context failed during creation: {}", job.result.error()));
  }
  return std::make_shared<const config::AppContext>(std::move(*job.result));
}

framework::PageSource page_source(std::shared_ptr<const config::AppContext> context) {
  return [context](std::string_view path) -> std::optional<framework::PageResponse> {
    auto asset = config::resolve_bundle_asset(context->bundle, path);
    if (!asset) return std::nullopt;
    return framework::PageResponse{std::move(asset->bytes), std::move(asset->mime_type),
                                   asset->security_policy.value_or("")};
  };
}

// The desktop's own services: key grabs on the X11 display, the session bus's Secret Service,
// the window manager's active window and GTK's application chooser.
DesktopServices desktop_services() {
  return DesktopServices{.make_global_shortcuts = [](framework::ShortcutHandler handler)
                             -> std::shared_ptr<framework::GlobalShortcuts> {
                           return framework::KeybinderShortcuts::create(std::move(handler));
                         },
                         .secret_store = platform::LibsecretStore::create(),
                         .foreground_window = platform::X11ForegroundWindow::create(),
                         .default_app_chooser = platform::GtkDefaultAppChooser::create()};
}

}  // namespace

void run(int argc, char** argv, LauncherClaim& claim, RunObserver observer) {
  record_process_start();
  const std::vector<std::string> args(argv, argv + argc);
  // The launcher has claimed the single instance (a second start never gets here); without
  // it (it has said why) the program runs alone. A deep link arrives as the argument of a
  // start (the scheme's desktop entry runs us), so a running program gets it through the same
  // hand-over.
  std::unique_ptr<framework::SingleInstance> instance;
  if (claim.instance) instance = framework::SingleInstance::adopt(*std::exchange(claim.instance, std::nullopt));

  const auto context = make_context_on_large_stack();
  // The desktop names and draws our windows from this entry, so it is there before the first one.
  write_identity_entry(*context);
  framework::DesktopOptions desktop;
  desktop.program_name = context->descriptor.identifier;
  desktop.serve_page = page_source(context);
  if (auto local = framework::PathResolver(context->descriptor.identifier).app_local_data_dir()) {
    desktop.webview_data_dir = *local / "webview";
  }
  auto backend = framework::DesktopBackend::create(std::move(desktop));
  if (!backend) fail_start_up(format_text("failed to build Yeru: {}", backend.error()));
  (*backend)->exit_on_termination_signals();
  const auto app = framework::App::create(*backend, framework::AppOptions{.identifier = context->descriptor.identifier, .runtime = {}});

  auto started = start_up(app, StartUpOptions{.context = context,
                                              .args = args,
                                              .invoke_key = framework::generate_invoke_key(),
                                              .services = desktop_services(),
                                              .instance = std::move(instance),
                                              .install_crash_log = true});
  if (!started) fail_start_up(started.error());
  (*backend)->set_bridge(started->bridge);
  if (observer.started) observer.started(app, *started);

  // Once the loop runs: the hidden main window with its stored geometry, then the setup hook.
  (void)app.post_to_main([app, &started] {
    if (auto opened = open_main_window(app, *started); !opened) {
      fail_start_up(format_text("Failed to setup app: {}", opened.error()));
    }
  });

  const int exit_code = (*backend)->run();
  // Tools must not outlive the program that started them for a plugin.
  tool_runtime::end_all_tool_processes(app.state<tool_runtime::ToolRuntime>());
  if (auto saved = started->window_state->save(); !saved) {
    std::fprintf(stderr, "[yeru] window state: %s\n", saved.error().c_str());
  }
  end_process(exit_code);
}

}  // namespace yeru::shell
