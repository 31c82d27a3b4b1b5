#include "shell/setup/start_up.hpp"

#include "framework/page_address.hpp"
#include "lan_share/front_end_pages.hpp"
#include "shell/dispatcher.hpp"
#include "shell/launch/launch_flags.hpp"
#include "shell/launch/launch_requests.hpp"
#include "shell/setup/managed_states.hpp"
#include "shell/setup/setup_hook.hpp"
#include "shell/setup/shell_setup.hpp"
#include "shell/setup/stale_temporaries.hpp"
#include "shell/shortcuts/global_shortcuts.hpp"
#include "shell/tray_and_menu/app_menu.hpp"

#include <cstdio>
#include <memory>
#include <utility>

namespace yeru::shell {

namespace {

// Size, position, maximized and fullscreen; never the two passing windows.
framework::WindowStateOptions window_state_options() {
  namespace flags = framework::window_state_flags;
  return framework::WindowStateOptions{.file_name = ".window-state.json",
                                       .flags = flags::size | flags::position | flags::maximized | flags::fullscreen,
                                       .denylist = {"capture", "splash"}};
}

// The desktop services the commands reach as managed states, before the program's own.
Status manage_desktop_services(const framework::App& app, const DesktopServices& services) {
  TRY(app.manage(services.secret_store));
  TRY(app.manage(services.foreground_window));
  return app.manage(services.default_app_chooser);
}

framework::PluginCommandCheck grant_check(std::shared_ptr<const config::AppContext> context) {
  return [context](std::string_view window_label, std::string_view key) {
    // The bridge has already made sure the call comes from one of the application's own pages.
    return context->authority.authorize_call(key, window_label).ok();
  };
}

// Second starts are taken and handled on the main thread, one after the other, in one step:
// a start told it was taken is acted on before the loop can end. A program on its way out
// takes none (it would open nothing); such a start, and one whose task the ended loop never
// runs, finds its connection closed and starts the program anew once this one is gone.
void serve_second_starts(const framework::App& app, framework::SingleInstance& instance) {
  instance.listen([weak_app = app.weak()](framework::SecondStart start) {
    const auto live = weak_app.lock();
    if (!live) return;
    auto waiting = std::make_shared<framework::SecondStart>(std::move(start));
    (void)live->post_to_main([app = *live, waiting] {
      if (app.exit_requested() || !waiting->take()) return;
      const auto message = std::move(*waiting).take_message();
      std::fprintf(stderr, "[yeru] second start with %zu argument(s) from %s\n", message.args.size(),
                   message.cwd.c_str());
      handle_second_start(app, message);
    });
  });
}

std::optional<framework::TrayImage> tray_image(const config::AppContext& context) {
  if (!context.default_window_icon) return std::nullopt;
  const auto& icon = *context.default_window_icon;
  return framework::TrayImage{icon.width, icon.height, icon.rgba};
}

}  // namespace

Result<StartedApp> start_up(const framework::App& app, StartUpOptions options) {
  StartedApp started{options.context, nullptr, nullptr, std::move(options.instance)};
  const auto& context = *options.context;
  // The launch switches are fixed before anything can read them.
  set_launch_flags(launch_flags_of(options.args));
  sweep_stale_temporaries(app.paths());

  // The plugins, each followed by what belongs to it: the global shortcuts with their
  // bindings, then the window state.
  TRY(manage_global_shortcuts(app, options.services.make_global_shortcuts(global_shortcut_handler(app))));
  started.window_state = framework::WindowStatePlugin::create(app, window_state_options());
  TRY(app.manage(started.window_state));

  // The managed states. The LAN share serves paired browsers the same bundle as the
  // application's own windows.
  TRY(manage_desktop_services(app, options.services));
  TRY(register_managed_states(app, lan_share::bundle_page_lookup(context.bundle)));
  TRY(manage_shell_states(app, ShellSetup{.clock = {},
                                          .flags = launch_flags(),
                                          .window_state = started.window_state,
                                          .install_crash_log = options.install_crash_log}));
  // The launch request is known before the main page can ask for it.
  record_start_requests(app, options.args);

  // The command handler and the application menu's handler.
  started.bridge = std::make_shared<framework::CommandBridge>(
      app, framework::BridgeOptions{.invoke_key = std::move(options.invoke_key),
                                    .page_origin = std::string(framework::page_origin),
                                    .ipc_url = std::string(framework::ipc_url),
                                    .check_plugin_command = grant_check(options.context),
                                    .invoke_handler = &dispatch_command});
  install_app_menu_handler(app);
  // Second starts last: they reach every state above.
  if (started.instance) serve_second_starts(app, *started.instance);
  return started;
}

Status open_main_window(const framework::App& app, const StartedApp& started) {
  const auto main_window = TRY(app.create_window(started.context->descriptor.main_window.window_spec));
  started.window_state->manage(main_window);
  return setup_app(app, SetupHookOptions{.flags = launch_flags(), .tray_icon = tray_image(*started.context)});
}

}  // namespace yeru::shell
