#include "shell/setup/run.hpp"

#include "config/config.hpp"
#include "core/text_format.hpp"
#include "framework/command_bridge.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/gtk/keybinder_shortcuts.hpp"
#include "framework/invoke_key.hpp"
#include "framework/single_instance.hpp"
#include "framework/window_state.hpp"
#include "lan_share/front_end_pages.hpp"
#include "platform/gtk/gtk_default_app_chooser.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/x11/x11_foreground_window.hpp"
#include "shell/tray_and_menu/app_menu.hpp"
#include "shell/desktop_integration/identity_entry.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shortcuts/global_shortcuts.hpp"
#include "shell/launch/launch_requests.hpp"
#include "shell/launch/launch_flags.hpp"
#include "shell/main_window/main_window.hpp"
#include "shell/setup/managed_states.hpp"
#include "shell/launch/process_start.hpp"
#include "shell/setup/stale_temporaries.hpp"
#include "shell/setup/setup_hook.hpp"
#include "shell/setup/shell_setup.hpp"
#include "tool_runtime/tool_process.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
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

std::optional<framework::TrayImage> tray_image(const config::AppContext& context) {
  if (!context.default_window_icon) return std::nullopt;
  const auto& icon = *context.default_window_icon;
  return framework::TrayImage{icon.width, icon.height, icon.rgba};
}

// The desktop services the commands reach as managed states: the secret store and the
// foreground window. Registered before the program's own states.
void manage_platform_services(const framework::App& app) {
  if (auto managed = app.manage<platform::SecretStore>(platform::LibsecretStore::create()); !managed) {
    fail_start_up(managed.error());
  }
  if (auto managed = app.manage<platform::ForegroundWindow>(platform::X11ForegroundWindow::create()); !managed) {
    fail_start_up(managed.error());
  }
  if (auto managed = app.manage<platform::DefaultAppChooser>(platform::GtkDefaultAppChooser::create()); !managed) {
    fail_start_up(managed.error());
  }
}

framework::PluginCommandCheck grant_check(std::shared_ptr<const config::AppContext> context) {
  return [context](std::string_view window_label, std::string_view key) {
    // The bridge has already made sure the call comes from one of the application's own pages.
    return context->authority.authorize_call(key, window_label).ok();
  };
}

}  // namespace

void run(int argc, char** argv, LauncherClaim& claim, RunObserver observer) {
  record_process_start();
  const std::string invoke_key = framework::generate_invoke_key();

  const std::vector<std::string> args(argv, argv + argc);
  set_launch_flags(launch_flags_of(args));
  // The launcher has claimed the single instance (a second start never gets here); without
  // it (it has said why) the program runs alone.
  std::unique_ptr<framework::SingleInstance> instance;
  if (claim.instance) instance = framework::SingleInstance::adopt(*std::exchange(claim.instance, std::nullopt));
  // A deep link arrives as the argument of a start (the scheme's desktop entry runs us), so a
  // running program gets it through the same hand-over.

  const auto context = make_context_on_large_stack();
  write_identity_entry(*context);
  const framework::PathResolver paths(context->descriptor.identifier);
  sweep_stale_temporaries(paths);

  framework::DesktopOptions desktop;
  desktop.program_name = context->descriptor.identifier;
  desktop.serve_page = page_source(context);
  if (auto local = paths.app_local_data_dir()) desktop.webview_data_dir = *local / "webview";
  auto backend = framework::DesktopBackend::create(std::move(desktop));
  if (!backend) fail_start_up(format_text("failed to build Yeru: {}", backend.error()));
  (*backend)->exit_on_termination_signals();
  const auto app = framework::App::create(*backend, framework::AppOptions{.identifier = context->descriptor.identifier, .runtime = {}});

  // Plugins, then the managed states, then the command handler.
  const auto shortcuts = framework::KeybinderShortcuts::create(global_shortcut_handler(app));
  if (auto managed = manage_global_shortcuts(app, shortcuts); !managed) fail_start_up(managed.error());
  auto window_state = framework::WindowStatePlugin::create(
      app, framework::WindowStateOptions{.file_name = ".window-state.json",
                                         .flags = framework::window_state_flags::size |
                                                  framework::window_state_flags::position |
                                                  framework::window_state_flags::maximized |
                                                  framework::window_state_flags::fullscreen,
                                         .denylist = {"capture", "splash"}});
  if (auto managed = app.manage(window_state); !managed) fail_start_up(managed.error());
  manage_platform_services(app);
  // The LAN share serves paired browsers the same bundle as the application's own windows.
  const auto registered = register_managed_states(app, lan_share::bundle_page_lookup(context->bundle));
  if (!registered) fail_start_up(registered.error());
  if (auto shell = manage_shell_states(app, ShellSetup{.clock = {}, .flags = launch_flags(), .window_state = window_state});
      !shell) {
    fail_start_up(shell.error());
  }
  // The launch request is known before the main page can ask for it.
  record_start_requests(app, args);
  const auto bridge = std::make_shared<framework::CommandBridge>(
      app, framework::BridgeOptions{.invoke_key = invoke_key,
                                    .page_origin = std::string(framework::page_origin),
                                    .ipc_url = std::string(framework::ipc_url),
                                    .check_plugin_command = grant_check(context),
                                    .invoke_handler = &dispatch_command});
  (*backend)->set_bridge(bridge);
  install_app_menu_handler(app);
  if (instance) {
    // Second starts are handled on the main thread, one after the other.
    instance->listen([weak_app = app.weak()](framework::LaunchMessage message) {
      std::fprintf(stderr, "[yeru] second start with %zu argument(s) from %s\n", message.args.size(),
                   message.cwd.c_str());
      if (auto live = weak_app.lock()) {
        (void)live->post_to_main([app = *live, message = std::move(message)] { handle_second_start(app, message); });
      }
    });
  }

  if (observer.started) observer.started(app);

  // Once the loop runs: the hidden main window with its stored geometry, then the setup hook.
  (void)app.post_to_main([app, window_state, context] {
    auto main_window = app.create_window(context->descriptor.main_window.window_spec);
    if (!main_window) fail_start_up(format_text("Failed to setup app: {}", main_window.error()));
    window_state->manage(*main_window);
    if (auto set_up = setup_app(app, SetupHookOptions{.flags = launch_flags(), .tray_icon = tray_image(*context)});
        !set_up) {
      fail_start_up(format_text("Failed to setup app: {}", set_up.error()));
    }
  });

  const int exit_code = (*backend)->run();
  // Tools must not outlive the program that started them for a plugin.
  tool_runtime::end_all_tool_processes(app.state<tool_runtime::ToolRuntime>());
  if (auto saved = window_state->save(); !saved) {
    std::fprintf(stderr, "[yeru] window state: %s\n", saved.error().c_str());
  }
  end_process(exit_code);
}

}  // namespace yeru::shell
