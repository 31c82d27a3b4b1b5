/*
 * Gets the foreground window's title from a platform service, cleans it and puts it into the
 * managed CaptureSource. Reading and storing are separate steps, so a caller can look at the
 * current title without disturbing the stored one.
 */
#include "shell/capture/capture_source.hpp"

#include "core/utf8.hpp"
#include "platform/foreground_window.hpp"
#include "shell/setup/managed_states.hpp"

namespace yeru::shell {

namespace {
// The same text capture_window_spec sets as the window's title. The two must change together, or
// the capture window could be noted as its own source.
constexpr std::string_view own_window_title = "Yeru";
}  // namespace

// The text is made valid UTF-8 before it is trimmed and cut by characters. Only an exact match
// with the program's title is dropped, so "Yeru notes" is kept, and the comparison precedes the
// cut so that it sees the whole trimmed title.
std::optional<std::string> capture_title_from(std::string_view raw_title) {
  const std::string valid = to_valid_utf8(raw_title);
  const std::string_view trimmed = trim_whitespace(valid);
  if (trimmed.empty() || trimmed == own_window_title) return std::nullopt;
  return first_characters(trimmed, capture_title_limit);
}

std::optional<std::string> foreground_window_title(const framework::App& app) {
  const auto foreground = app.states().find<platform::ForegroundWindow>();
  // A service that is not registered and a service that reports no title both end as none, so
  // callers need not tell them apart.
  if (!foreground) return std::nullopt;
  const auto title = foreground->title();
  if (!title) return std::nullopt;
  return capture_title_from(*title);
}

void store_capture_source(const framework::App& app, std::optional<std::string> title) {
  app.state<CaptureSource>().replace(std::move(title));
}

}  // namespace yeru::shell
