/*
 * Keeps a map from window label to last known state, loaded from a JSON file at creation and
 * written back by save. Handing a window over first applies its stored record, then subscribes to
 * its events, and each move, resize or close request captures the state again into the map. A save
 * captures the live windows once more and writes the whole map, including records of windows
 * already gone. One mutex guards the map and the list of followed windows, and it is released
 * before a window is queried; a second one serialises file writes.
 */
#include "framework/window_state.hpp"

#include "core/stored_file.hpp"
#include "core/text_format.hpp"

#include <algorithm>
#include <limits>

namespace yeru::framework {

namespace {

// Leaves `target` unchanged unless the member is an integer that fits Number, so nothing is
// truncated or wrapped. For a 32-bit signed x, 3000000000 is ignored and -5 is taken; for an
// unsigned width, -5 is ignored. A fractional number such as 800.5 is ignored as well.
template <class Number>
void read_number(const Json& object, const char* key, Number& target) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_number_integer()) return;
  // Unsigned values are compared as unsigned, since one above the signed 64-bit range would turn
  // negative if read as int64.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) target = static_cast<Number>(value);
    return;
  }
  const auto value = member->get<std::int64_t>();
  // Both limits of Number must fit into int64 for this comparison to hold, as they do for the
  // 32-bit fields of the record.
  if (value >= static_cast<std::int64_t>(std::numeric_limits<Number>::min()) &&
      value <= static_cast<std::int64_t>(std::numeric_limits<Number>::max())) {
    target = static_cast<Number>(value);
  }
}

// Accepts real JSON booleans only; 1 or "true" leaves the default in place.
void read_flag(const Json& object, const char* key, bool& target) {
  const auto member = object.find(key);
  if (member != object.end() && member->is_boolean()) target = member->get<bool>();
}

// Takes the path as a Result so that a failed lookup ends in an empty map like any other read
// failure. A damaged entry is skipped on its own and the other labels still load.
std::map<std::string, WindowStateRecord> read_store(const Result<std::filesystem::path>& path) {
  std::map<std::string, WindowStateRecord> records;
  if (!path) return records;
  // A few numbers per window; a larger file is damaged and not read.
  constexpr std::size_t window_state_limit = 1024 * 1024;
  auto text = read_regular_file(*path, window_state_limit);
  if (!text) return records;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return records;
  for (const auto& [label, value] : parsed->items()) {
    if (value.is_object()) records[label] = WindowStateRecord::from_json(value);
  }
  return records;
}

// True when at least one pixel of the rectangle lies on some monitor. With a monitor at 0,0 of
// 1920 x 1080 and a window 800 wide, x = -799 gives right = 1 and overlaps, while x = -800 gives
// right = 0 and does not; x = 1920 only touches the edge and fails too.
bool overlaps_a_monitor(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y, std::uint32_t width,
                        std::uint32_t height) {
  // The sums are made in 64 bits because a 32-bit position plus a size can overflow. A zero size
  // counts as one pixel, so the position alone can still be tested.
  const std::int64_t right = std::int64_t{x} + std::max<std::uint32_t>(width, 1);
  const std::int64_t bottom = std::int64_t{y} + std::max<std::uint32_t>(height, 1);
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& monitor) {
    const auto& area = monitor.bounds;
    return x < std::int64_t{area.position.x} + area.size.width && right > area.position.x &&
           y < std::int64_t{area.position.y} + area.size.height && bottom > area.position.y;
  });
}

}  // namespace

// The keys must stay the same as in from_json: one that differs is read back as missing and
// silently falls to its default.
Json WindowStateRecord::to_json() const {
  Json value = Json::object();
  value["width"] = width;
  value["height"] = height;
  value["x"] = x;
  value["y"] = y;
  value["prev_x"] = prev_x;
  value["prev_y"] = prev_y;
  value["maximized"] = maximized;
  value["visible"] = visible;
  value["decorated"] = decorated;
  value["fullscreen"] = fullscreen;
  return value;
}

// Starts from the defaults of the struct, so an entry without "visible" or "decorated" yields a
// shown window with its frame.
WindowStateRecord WindowStateRecord::from_json(const Json& value) {
  WindowStateRecord record;
  read_number(value, "width", record.width);
  read_number(value, "height", record.height);
  read_number(value, "x", record.x);
  read_number(value, "y", record.y);
  read_number(value, "prev_x", record.prev_x);
  read_number(value, "prev_y", record.prev_y);
  read_flag(value, "maximized", record.maximized);
  read_flag(value, "visible", record.visible);
  read_flag(value, "decorated", record.decorated);
  read_flag(value, "fullscreen", record.fullscreen);
  return record;
}

std::shared_ptr<WindowStatePlugin> WindowStatePlugin::create(App app, WindowStateOptions options) {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr, or weak_from_this in `manage` would yield an empty pointer.
  std::shared_ptr<WindowStatePlugin> plugin(new WindowStatePlugin(std::move(app), std::move(options)));
  // No lock is needed yet, as nobody else holds the plugin.
  plugin->m_records = read_store(plugin->file_path());
  return plugin;
}

Result<std::filesystem::path> WindowStatePlugin::file_path() const {
  return TRY(m_app.paths().app_data_dir()) / m_options.file_name;
}

// Returns a copy, so the caller can use it without the lock. It must not be called with m_mutex
// held, because that mutex is not recursive.
std::optional<WindowStateRecord> WindowStatePlugin::record(const std::string& label) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_records.find(label);
  if (found == m_records.end()) return std::nullopt;
  return found->second;
}

// Needs no lock, since the options are const after construction.
bool WindowStatePlugin::is_denied(const std::string& label) const {
  return std::find(m_options.denylist.begin(), m_options.denylist.end(), label) != m_options.denylist.end();
}

// Restoring comes before the closing refresh; the other way round, the window's initial geometry
// would replace the stored record in the map.
void WindowStatePlugin::manage(const std::shared_ptr<Window>& window) {
  if (!window || is_denied(window->label())) return;
  const auto stored = record(window->label());
  if (stored) restore(*window, *stored);
  {
    std::lock_guard lock(m_mutex);
    // Held weakly, so following a window does not keep it alive.
    m_followed.push_back(window);
  }
  // Remember the last state seen, so that a window destroyed before the save is still
  // written as it was.
  window->add_event_handler([weak = weak_from_this()](Window& changed, WindowEvent& event) {
    // The handler holds the plugin weakly too: a window that outlives it finds nothing to lock and
    // does nothing.
    const auto self = weak.lock();
    if (self && (event.kind == WindowEventKind::moved || event.kind == WindowEventKind::resized ||
                 event.kind == WindowEventKind::close_requested)) {
      self->refresh(changed);
    }
  });
  // Gives the window a record at once, even if it never moves or resizes.
  refresh(*window);
}

// Size and position come first, so maximizing or going fullscreen starts from the normal geometry.
// Stored maximized and fullscreen states are only ever switched on, while decorations and
// visibility are set either way.
void WindowStatePlugin::restore(Window& window, const WindowStateRecord& stored) {
  using namespace window_state_flags;
  const auto flags = m_options.flags;
  // Failures leave that part as it was; a window that cannot be placed still opens.
  if ((flags & size) && stored.width > 0 && stored.height > 0) (void)window.set_inner_size({stored.width, stored.height});
  if (flags & position) {
    // Only where some monitor shows it: a monitor unplugged since the save would otherwise
    // leave the window out of reach.
    std::uint32_t width = stored.width;
    std::uint32_t height = stored.height;
    // Without a stored size, the window's present outer size stands in for the overlap test.
    if (auto outer = window.outer_size(); outer && (width == 0 || height == 0)) {
      width = outer->width;
      height = outer->height;
    }
    auto monitors = m_app.available_monitors();
    // prev_x and prev_y are used because x and y may be those of the maximized window. If the
    // monitors cannot be listed, the window stays where it is.
    if (monitors && overlaps_a_monitor(*monitors, stored.prev_x, stored.prev_y, width, height)) {
      (void)window.set_position({stored.prev_x, stored.prev_y});
    }
  }
  if ((flags & maximized) && stored.maximized) (void)window.maximize();
  if (flags & decorations) (void)window.set_decorations(stored.decorated);
  if ((flags & fullscreen) && stored.fullscreen) (void)window.set_fullscreen(true);
  if (flags & visible) (void)(stored.visible ? window.show() : window.hide());
}

// Overwrites in `base` only what the flags select and the window can answer.
std::optional<WindowStateRecord> WindowStatePlugin::capture(Window& window, std::uint32_t flags,
                                                            WindowStateRecord base) const {
  using namespace window_state_flags;
  // Locals named `maximized` or `fullscreen` would hide the flag constants of the same name that
  // are tested below.
  const auto is_maximized = window.is_maximized();
  const auto is_minimized = window.is_minimized();
  const auto is_fullscreen = window.is_fullscreen();
  // All three states are needed to judge whether the geometry is the normal one, so one failed
  // query gives up the capture. Later queries that fail merely keep the value from `base`.
  if (!is_maximized || !is_minimized || !is_fullscreen) return std::nullopt;
  WindowStateRecord record = std::move(base);
  // A maximized, minimized or fullscreen window's geometry is not the one to come back to.
  const bool normal = !*is_maximized && !*is_minimized && !*is_fullscreen;
  if ((flags & size) && normal) {
    if (auto inner = window.inner_size()) {
      record.width = inner->width;
      record.height = inner->height;
    }
  }
  // A maximized window updates x and y but not the previous position. One at 100,80 that maximizes
  // to 0,0 is recorded with x,y = 0,0 and prev = 100,80, and restore returns it to 100,80.
  if ((flags & position) && !*is_minimized && !*is_fullscreen) {
    if (auto outer = window.outer_position()) {
      record.x = outer->x;
      record.y = outer->y;
      if (!*is_maximized) {
        record.prev_x = outer->x;
        record.prev_y = outer->y;
      }
    }
  }
  if (flags & maximized) record.maximized = *is_maximized;
  if (flags & visible) {
    if (auto shown = window.is_visible()) record.visible = *shown;
  }
  if (flags & decorations) {
    if (auto decorated = window.is_decorated()) record.decorated = *decorated;
  }
  if (flags & fullscreen) record.fullscreen = *is_fullscreen;
  return record;
}

// Takes the lock only to read the base and to store the result, not while the window is queried.
// If the capture fails, the earlier record stays.
void WindowStatePlugin::refresh(Window& window) {
  const auto base = record(window.label()).value_or(WindowStateRecord{});
  auto now = capture(window, m_options.flags, base);
  if (!now) return;
  std::lock_guard lock(m_mutex);
  m_records[window.label()] = *now;
}

Status WindowStatePlugin::save(std::uint32_t flags) {
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& weak : m_followed) {
      // Strong pointers are collected under the lock and used after it, which keeps the windows
      // alive during the queries. A destroyed window is not queried; its last record is still
      // written.
      if (auto window = weak.lock(); window && !window->is_destroyed()) windows.push_back(std::move(window));
    }
  }
  for (const auto& window : windows) {
    // The remembered record is the base, so a save with only the position flag keeps the known
    // size.
    const auto base = record(window->label()).value_or(WindowStateRecord{});
    if (auto now = capture(*window, flags, base)) {
      std::lock_guard lock(m_mutex);
      m_records[window->label()] = *now;
    }
  }
  Json file = Json::object();
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_followed, [](const auto& weak) { return weak.expired(); });
    for (const auto& [label, stored] : m_records) {
      // A denied label that was loaded from the file is left out here, so the next successful save
      // drops it.
      if (!is_denied(label)) file[label] = stored.to_json();
    }
  }
  const auto path = TRY(file_path());
  // Separate from m_mutex, so window events can update records while the disk is busy.
  std::lock_guard write_lock(m_write_mutex);
  // Mode 0600 lets only the file's owner read and write it.
  return write_file_atomically(path, dump_json(file, 2), 0600);
}

}  // namespace yeru::framework
