#pragma once
// The window-state plugin: remembers each window's geometry in a JSON file in the roaming
// application folder, restores it when a window is handed over (without showing the
// window), follows the window's moves and resizes, and writes the file when asked (at the
// end of the event loop, and on explicit saves). Windows on the deny list are never
// restored or written. It works through the Window interface only, so any backend serves.

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yeru::framework {

// What a save or restore covers, as bits.
namespace window_state_flags {
inline constexpr std::uint32_t size = 1;        // inner size
inline constexpr std::uint32_t position = 2;    // outer position, and the position before maximizing
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace window_state_flags

// One window's entry of the file; geometry in physical pixels.
struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // where the window was before it was maximized
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  // The members in the file's order.
  Json to_json() const;
  // Reads what is usable; members that are missing or of the wrong kind keep their defaults.
  static WindowStateRecord from_json(const Json& value);
  friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

struct WindowStateOptions {
  std::string file_name = ".window-state.json";
  std::uint32_t flags = window_state_flags::all;
  std::vector<std::string> denylist = {};
};

class WindowStatePlugin : public std::enable_shared_from_this<WindowStatePlugin> {
 public:
  // Reads the stored file; a missing or unreadable file is an empty store. Any thread.
  static std::shared_ptr<WindowStatePlugin> create(App app, WindowStateOptions options);

  // Restores the stored state of `window` (sizes, position and state; it is never shown
  // unless the flags include visibility) and follows it for later saves. Any thread.
  void manage(const std::shared_ptr<Window>& window);
  // Writes the state of every followed window with `flags`; entries of windows not seen in
  // this run stay as stored. Any thread; holds no lock while windows are queried.
  Status save(std::uint32_t flags);
  Status save() { return save(m_options.flags); }

  const WindowStateOptions& options() const { return m_options; }
  Result<std::filesystem::path> file_path() const;
  // The stored entry of a label, if any.
  std::optional<WindowStateRecord> record(const std::string& label) const;

 private:
  WindowStatePlugin(App app, WindowStateOptions options) : m_app(std::move(app)), m_options(std::move(options)) {}
  bool is_denied(const std::string& label) const;
  void restore(Window& window, const WindowStateRecord& stored);
  // The window's state now, on top of `base` for what the flags leave out; none when the
  // window cannot be queried.
  std::optional<WindowStateRecord> capture(Window& window, std::uint32_t flags, WindowStateRecord base) const;
  void refresh(Window& window);

  App m_app;
  const WindowStateOptions m_options;
  mutable std::mutex m_mutex;  // guards the two members below
  std::map<std::string, WindowStateRecord> m_records;
  std::vector<std::weak_ptr<Window>> m_followed;
  std::mutex m_write_mutex;  // one writer of the file at a time
};

}  // namespace yeru::framework
