/*
 * Answers the page's calls: arguments are taken from the call, and the work goes to a window, its
 * webview or the shared MainWindowLife. TRY leaves a command with the error at the first step that
 * fails, so later steps do not run. The background and hold flags stored here take effect later,
 * when the main window is asked to close.
 */
#include "shell/main_window/main_window_commands.hpp"

#include "core/utf8.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"
#include "framework/window_state.hpp"
#include "shell/main_window/main_window.hpp"

#include <algorithm>

namespace yeru::shell {

namespace {

// The flags of an explicit save: size, position, maximized and fullscreen.
constexpr std::uint32_t explicit_save_flags =
    framework::window_state_flags::size | framework::window_state_flags::position |
    framework::window_state_flags::maximized | framework::window_state_flags::fullscreen;

// Needs two characters from `start` on, which the caller's length check ensures. For "c8" the
// value becomes 12, then 12 * 16 + 8 = 200.
Result<std::uint8_t> parse_hex_byte(std::string_view text, std::size_t start) {
  std::uint8_t value = 0;
  for (std::size_t i = start; i < start + 2; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return Error{"invalid digit found in string"};
    }
    value = static_cast<std::uint8_t>(value * 16 + digit);
  }
  return value;
}

}  // namespace

Result<framework::Rgba> parse_background_color(std::string_view text) {
  std::string_view hex = trim_whitespace(text);
  while (hex.starts_with('#')) hex.remove_prefix(1);
  // The size counts bytes, so three two-byte characters would pass as six; this test turns them
  // away with the format error.
  const bool ascii = std::all_of(hex.begin(), hex.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (hex.size() != 6 || !ascii) return Error{"expected #rrggbb"};
  const auto red = TRY(parse_hex_byte(hex, 0));
  const auto green = TRY(parse_hex_byte(hex, 2));
  const auto blue = TRY(parse_hex_byte(hex, 4));
  // " ##1e90ff " arrives here as 30, 144, 255; the colour is always opaque.
  return framework::Rgba{red, green, blue, 255};
}

framework::CommandResult reveal_main_window_command(framework::CommandCall& call) {
  reveal_main_window_once(call.app);
  return Json(nullptr);
}

framework::CommandResult set_window_background_command(framework::CommandCall& call) {
  const auto window = TRY(call.calling_window());
  const auto text = TRY(call.require<std::string>("color"));
  const auto color = TRY(parse_background_color(text));
  TRY(window->set_background_color(color));
  // The window already has its new colour here, and an error from now on leaves it in place.
  const auto webview = window->webview();
  if (!webview) return Error{framework::window_destroyed_text};
  TRY(webview->set_background_color(color));
  return Json(nullptr);
}

framework::CommandResult save_window_state_now_command(framework::CommandCall& call) {
  auto& life = call.state<MainWindowLife>();
  const auto main = call.app.window("main");
  std::optional<bool> maximized;
  if (main) {
    // A failed query leaves `maximized` empty, which equals neither true nor false, so the guard
    // below does not hold the save back.
    if (auto answer = main->is_maximized()) maximized = *answer;
    if (maximized == true) life.ever_maximized.store(true);
  }
  // A stored maximized state is not overwritten before the window was maximized in this run.
  if (stored_main_maximized(call.app) == true && maximized == false && !life.ever_maximized.load()) {
    // The whole save is skipped, size and position included, and the page still gets a success.
    return Json(nullptr);
  }
  if (!life.window_state) return Error{"the window state is not kept"};
  TRY(life.window_state->save(explicit_save_flags));
  return Json(nullptr);
}

framework::CommandResult system_theme_command(framework::CommandCall& call) {
  const auto window = TRY(call.calling_window());
  const auto theme = TRY(window->theme());
  return Json(theme == framework::Theme::dark ? "dark" : "light");
}

framework::CommandResult set_background_mode_command(framework::CommandCall& call) {
  const bool enabled = TRY(call.require<bool>("enabled"));
  call.state<MainWindowLife>().background_mode.store(enabled);
  return Json(nullptr);
}

framework::CommandResult hold_close_command(framework::CommandCall& call) {
  const bool hold = TRY(call.require<bool>("hold"));
  auto& life = call.state<MainWindowLife>();
  // The time is stored before the flag, so a watchdog that sees a new hold does not measure it
  // from an older one. Holding again restarts the 10 s.
  if (hold) life.hold_close_at.store(life.clock->steady_ms());
  life.hold_close.store(hold);
  return Json(nullptr);
}

framework::CommandResult open_devtools_command(framework::CommandCall& call) {
  const auto window = TRY(call.calling_window());
  // A missing webview or a failed opening is still answered with null.
  if (const auto webview = window->webview()) (void)webview->open_devtools();
  return Json(nullptr);
}

}  // namespace yeru::shell
