/*
 * Carries out the window calls a page makes through the bridge, by looking the command name up in
 * a static table of lambdas. A call first finds its command, then its target window, and only then
 * are the arguments of that command read and checked. Position and size arguments are turned into
 * whole physical pixels before a window sees them. Actions answer with JSON null and queries with
 * a JSON value, while a failure at any step travels back as an error and rejects the call.
 */
#include "framework/window_plugin.hpp"

#include "core/args.hpp"
#include "core/text_format.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace yeru::framework {

namespace {

using WindowCommand = std::function<Result<Json>(const App&, Window&, const CommandArgs&)>;

// Positions and sizes arrive as {"Physical": {...}} or {"Logical": {...}}, or in the tagged
// form {"type": "Logical", "data": {...}}; logical values are scaled by the window's monitor.
struct Dimension {
  // True when the numbers in `data` still have to be multiplied by the monitor's scale factor.
  bool logical = false;
  Json data;
};

// Only sorts out which of the two shapes arrived; the members of `data` are checked later by
// number_field. For {"type": "Logical", "data": {"x": 10, "y": 20}} the result is logical = true
// with {"x": 10, "y": 20} as data.
Result<Dimension> read_dimension(const CommandArgs& args) {
  auto value = TRY(read_arg<Json>(args, "value"));
  // The tagged form is tried first. An object with both members but another type name falls
  // through, fails the single-member test below because it has at least two members, and ends in
  // the error.
  if (value.is_object() && value.contains("type") && value.contains("data")) {
    const Json& type = value["type"];
    if (type == "Physical" || type == "Logical") return Dimension{type == "Logical", value["data"]};
  }
  // Exactly one member is required, so an object that holds both "Physical" and "Logical" is
  // refused instead of one of them being picked.
  if (value.is_object() && value.size() == 1) {
    if (value.contains("Physical")) return Dimension{false, value["Physical"]};
    if (value.contains("Logical")) return Dimension{true, value["Logical"]};
  }
  return Error{format_text("invalid argument `value` for command `{}`: expected a Physical or Logical value", args.command)};
}

// Falls back to 1.0 both when the query fails and when the window is on no monitor, so logical
// values then count as physical ones and the scale_factor command still gets an answer.
double scale_of(Window& window) {
  const auto monitor = window.current_monitor();
  return monitor && *monitor ? (*monitor)->scale_factor : 1.0;
}

// Checks shape, presence and type before reading, so a missing or non-numeric member becomes an
// error that names it. Whole and fractional numbers are both accepted.
Result<double> number_field(const CommandArgs& args, const Json& data, std::string_view name) {
  if (!data.is_object() || !data.contains(name) || !data[std::string(name)].is_number()) {
    return Error{format_text("invalid argument `value` for command `{}`: missing number `{}`", args.command, name)};
  }
  return data[std::string(name)].get<double>();
}

// Rounds to the nearest whole pixel, halves away from zero: 100.5 at scale 1.5 is 150.75 and gives
// 151. The clamp must come before the cast, because converting a double that does not fit the
// integer type is undefined. Its bounds are those of a signed 32-bit integer, which lets
// read_position narrow the result without loss.
std::int64_t scaled(double value, double scale) {
  const double result = std::round(value * scale);
  return static_cast<std::int64_t>(std::clamp(result, -2147483648.0, 2147483647.0));
}

// Negative coordinates are valid here, since a monitor can lie to the left of or above the origin.
// The monitor is only queried for logical values.
Result<PhysicalPosition> read_position(const CommandArgs& args, Window& window) {
  const auto dimension = TRY(read_dimension(args));
  const double scale = dimension.logical ? scale_of(window) : 1.0;
  const double x = TRY(number_field(args, dimension.data, "x"));
  const double y = TRY(number_field(args, dimension.data, "y"));
  return PhysicalPosition{static_cast<std::int32_t>(scaled(x, scale)), static_cast<std::int32_t>(scaled(y, scale))};
}

// Scales like read_position, then also demands at least one pixel each way. A logical 800 x 600 at
// scale 1.25 becomes 1000 x 750.
Result<PhysicalSize> read_size(const CommandArgs& args, Window& window) {
  const auto dimension = TRY(read_dimension(args));
  const double scale = dimension.logical ? scale_of(window) : 1.0;
  const double width = TRY(number_field(args, dimension.data, "width"));
  const double height = TRY(number_field(args, dimension.data, "height"));
  const auto w = scaled(width, scale);
  const auto h = scaled(height, scale);
  // The test runs on the rounded signed values: a width of 0.4 at scale 1 rounds to 0 and is
  // refused. It has to precede the unsigned casts, where a negative width would wrap to a huge
  // one.
  if (w < 1 || h < 1) return Error{format_text("invalid argument `value` for command `{}`: a size must be at least 1 x 1", args.command)};
  return PhysicalSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Json position_json(PhysicalPosition position) { return Json{{"x", position.x}, {"y", position.y}}; }
Json size_json(PhysicalSize size) { return Json{{"width", size.width}, {"height", size.height}}; }

// No monitor is a valid answer and becomes JSON null, not an error.
Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return Json{{"name", monitor->name},
              {"size", size_json(monitor->bounds.size)},
              {"position", position_json(monitor->bounds.position)},
              {"workArea", Json{{"position", position_json(monitor->work_area.position)},
                                {"size", size_json(monitor->work_area.size)}}},
              {"scaleFactor", monitor->scale_factor}};
}

// The direction names of a resize drag, as the page sends them.
Result<ResizeEdge> read_resize_edge(const CommandArgs& args) {
  // Names are matched exactly, including case, so "north" is refused. The string_view keys point
  // at literals, which live as long as the program.
  static const std::map<std::string_view, ResizeEdge> edges = {
      {"North", ResizeEdge::north},         {"South", ResizeEdge::south},
      {"East", ResizeEdge::east},           {"West", ResizeEdge::west},
      {"NorthEast", ResizeEdge::north_east}, {"NorthWest", ResizeEdge::north_west},
      {"SouthEast", ResizeEdge::south_east}, {"SouthWest", ResizeEdge::south_west}};
  const auto name = TRY(read_arg<std::string>(args, "value"));
  const auto edge = edges.find(name);
  if (edge == edges.end()) {
    return Error{format_text("invalid argument `value` for command `{}`: unknown resize direction {}", args.command, name)};
  }
  return edge->second;
}

// If the state cannot be read, the error is returned and the window is left alone.
Status toggle_maximize(Window& window) {
  if (TRY(window.is_maximized())) return window.unmaximize();
  return window.maximize();
}

// Turns the outcome of an action into a command's answer: a failed status is passed on as the
// error, success becomes null.
Result<Json> done(Status status) {
  TRY(status);
  return Json(nullptr);
}

// The counterpart of `done` for queries: an error passes through untouched and `convert` runs only
// on a real value, so converters need no error handling.
template <class Value, class Convert>
Result<Json> answer(Result<Value> value, Convert convert) {
  return convert(TRY(std::move(value)));
}

// The table is built once, on the first call, and not changed afterwards. Each entry gets the app,
// the resolved target window and the arguments; the monitor list, primary monitor and cursor
// queries use the app, the rest the window. A new command needs only an entry here, as
// handle_window_command finds it by key.
const std::map<std::string_view, WindowCommand>& window_commands() {
  static const std::map<std::string_view, WindowCommand> commands = {
      {"show", [](const App&, Window& w, const CommandArgs&) { return done(w.show()); }},
      {"hide", [](const App&, Window& w, const CommandArgs&) { return done(w.hide()); }},
      {"close", [](const App&, Window& w, const CommandArgs&) { return done(w.close()); }},
      {"set_focus", [](const App&, Window& w, const CommandArgs&) { return done(w.set_focus()); }},
      {"start_dragging", [](const App&, Window& w, const CommandArgs&) { return done(w.start_dragging()); }},
      {"start_resize_dragging",
       [](const App&, Window& w, const CommandArgs& a) -> Result<Json> {
         return done(w.start_resize_dragging(TRY(read_resize_edge(a))));
       }},
      {"minimize", [](const App&, Window& w, const CommandArgs&) { return done(w.minimize()); }},
      {"toggle_maximize", [](const App&, Window& w, const CommandArgs&) { return done(toggle_maximize(w)); }},
      {"internal_toggle_maximize", [](const App&, Window& w, const CommandArgs&) { return done(toggle_maximize(w)); }},
      {"set_position",
       [](const App&, Window& w, const CommandArgs& a) -> Result<Json> { return done(w.set_position(TRY(read_position(a, w)))); }},
      {"set_size",
       [](const App&, Window& w, const CommandArgs& a) -> Result<Json> { return done(w.set_inner_size(TRY(read_size(a, w)))); }},
      {"set_min_size",
       [](const App&, Window& w, const CommandArgs& a) -> Result<Json> {
         // An empty value lifts the minimum size. Otherwise read_size reads the same argument
         // again from `a`, so a minimum obeys the same shapes, scaling and 1 x 1 floor as
         // set_size.
         const auto value = TRY(read_arg<std::optional<Json>>(a, "value"));
         if (!value) return done(w.set_min_size(std::nullopt));
         return done(w.set_min_size(TRY(read_size(a, w))));
       }},
      {"set_resizable",
       [](const App&, Window& w, const CommandArgs& a) -> Result<Json> { return done(w.set_resizable(TRY(read_arg<bool>(a, "value")))); }},
      {"outer_position", [](const App&, Window& w, const CommandArgs&) { return answer(w.outer_position(), position_json); }},
      {"outer_size", [](const App&, Window& w, const CommandArgs&) { return answer(w.outer_size(), size_json); }},
      {"inner_size", [](const App&, Window& w, const CommandArgs&) { return answer(w.inner_size(), size_json); }},
      {"is_visible", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_visible(), [](bool b) { return Json(b); }); }},
      {"is_focused", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_focused(), [](bool b) { return Json(b); }); }},
      {"is_minimized", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_minimized(), [](bool b) { return Json(b); }); }},
      {"is_maximized", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_maximized(), [](bool b) { return Json(b); }); }},
      {"is_fullscreen", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_fullscreen(), [](bool b) { return Json(b); }); }},
      {"is_decorated", [](const App&, Window& w, const CommandArgs&) { return answer(w.is_decorated(), [](bool b) { return Json(b); }); }},
      {"scale_factor", [](const App&, Window& w, const CommandArgs&) -> Result<Json> { return Json(scale_of(w)); }},
      {"current_monitor", [](const App&, Window& w, const CommandArgs&) { return answer(w.current_monitor(), monitor_json); }},
      {"primary_monitor", [](const App& app, Window&, const CommandArgs&) { return answer(app.primary_monitor(), monitor_json); }},
      {"available_monitors",
       [](const App& app, Window&, const CommandArgs&) {
         return answer(app.available_monitors(), [](const std::vector<Monitor>& monitors) {
           // Starting from an explicit array makes an empty monitor list answer [] and not null.
           Json list = Json::array();
           for (const auto& monitor : monitors) list.push_back(monitor_json(monitor));
           return list;
         });
       }},
      {"cursor_position", [](const App& app, Window&, const CommandArgs&) { return answer(app.cursor_position(), position_json); }},
  };
  return commands;
}

}  // namespace

// Once the command is known, each path settles the resolver exactly once and returns true. Errors
// go to the resolver because the bool result only says whether the name was recognised.
bool handle_window_command(const App& app, std::string_view name, const Json& args,
                           const std::shared_ptr<Webview>& caller, const Resolver& resolver) {
  // An unknown name returns before the resolver is touched, which leaves the caller free to
  // answer.
  const auto command = window_commands().find(name);
  if (command == window_commands().end()) return false;
  const CommandArgs command_args{format_text("plugin:window|{}", name), args};
  auto label = read_arg<std::optional<std::string>>(command_args, "label");
  if (!label) return resolver.reject(label.error()), true;
  // The shared pointer keeps the target alive while its command runs, even for a command such as
  // close. `caller` must not be null, as it supplies the window when no label is given.
  std::shared_ptr<Window> window = *label ? app.window(**label) : caller->window();
  if (!window) return resolver.reject(format_text("window not found: {}", label->value_or(caller->label()))), true;
  respond(resolver, command->second(app, *window, command_args));
  return true;
}

}  // namespace yeru::framework
