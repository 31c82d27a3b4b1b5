// The main window's life end to end under Xvfb and openbox: the clamp against a work area a
// panel makes smaller than the screen, the close watchdog with a page that listens for the
// close, and a silent page reloaded after the window is shown again. The last two run the
// fixture page (tests/e2e/fixture_page), whose behaviour the test picks through the driver.

#include "e2e/driver_session.hpp"
#include "support/command_driver.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace yeru {
namespace {

using namespace std::chrono_literals;
using yeru::testing::ChildProcess;
using yeru::testing::FirstInstance;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;
using yeru::testing::run_program;
using yeru::testing::visible_main_windows;
using yeru::testing::wait_until;
using yeru::testing::window_info;

struct Rect {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;

  bool operator==(const Rect&) const = default;
  bool inside(const Rect& outer) const {
    return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width && y + height <= outer.y + outer.height;
  }
};

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << "(" << rect.x << "," << rect.y << ") " << rect.width << "x" << rect.height;
}

// The numbers after the first '=' of an xprop line.
std::vector<long> property_numbers(const std::string& output) {
  std::vector<long> numbers;
  const auto equals = output.find('=');
  if (equals == std::string::npos) return numbers;
  std::istringstream values(output.substr(equals + 1));
  for (std::string item; std::getline(values, item, ',');) {
    try {
      numbers.push_back(std::stol(item));
    } catch (const std::exception&) {
      return {};
    }
  }
  return numbers;
}

std::optional<Rect> work_area() {
  ChildProcess xprop({"xprop", "-root", "_NET_WORKAREA"});
  const auto numbers = property_numbers(xprop.finish().second);
  if (numbers.size() < 4) return std::nullopt;
  return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The window with its frame, as the window manager placed it.
std::optional<Rect> frame_of(unsigned long window) {
  const auto info = window_info(std::to_string(window), {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"});
  if (!info) return std::nullopt;
  const auto [x, y, width, height] = std::array{(*info)[0], (*info)[1], (*info)[2], (*info)[3]};
  ChildProcess xprop({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"});
  auto extents = property_numbers(xprop.finish().second);
  if (extents.size() != 4) extents = {0, 0, 0, 0};  // left, right, top, bottom
  return Rect{x - extents[0], y - extents[2], width + extents[0] + extents[1], height + extents[2] + extents[3]};
}

// A dock along the left and top edges of the screen, as a desktop panel is: the window
// manager takes its struts out of the work area. It stays while the object lives.
class Panel {
 public:
  Panel(long left, long top) : m_display(XOpenDisplay(nullptr)) {
    if (m_display == nullptr) return;
    const int screen = DefaultScreen(m_display);
    const long screen_width = DisplayWidth(m_display, screen);
    const long screen_height = DisplayHeight(m_display, screen);
    const Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                              static_cast<unsigned>(screen_width), static_cast<unsigned>(top), 0, 0,
                                              0);
    const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each edge's stretch.
    const std::array<long, 12> partial{left, 0, top, 0, 0, screen_height - 1, 0, 0, 0, screen_width - 1, 0, 0};
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(partial.data()), partial.size());
    const std::array<long, 4> strut{left, 0, top, 0};
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut.data()), strut.size());
    XMapWindow(m_display, window);
    XSync(m_display, False);
    m_window = window;
  }
  // A dock mapped while the window manager is still starting can be left out of its work area;
  // mapping it again has the window manager take it in.
  void map_again() {
    XUnmapWindow(m_display, m_window);
    XSync(m_display, False);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  }
  ~Panel() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  bool opened() const { return m_display != nullptr; }

 private:
  Display* m_display;
  Window m_window = 0;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void press_alt_f4(unsigned long window) {
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(window), "key", "--clearmodifiers", "alt+F4"});
}

TEST(MainWindowClamp, AStoredWindowLargerThanASmallerWorkAreaEndsInsideIt) {
  // A panel takes 300 px on the left and 120 px at the top of the 1920x1080 screen.
  Panel panel(300, 120);
  ASSERT_TRUE(panel.opened());
  std::optional<Rect> area;
  bool announced = false;
  for (int attempt = 0; attempt < 3 && !announced; ++attempt) {
    if (attempt > 0) panel.map_again();
    announced = wait_until([&] { return (area = work_area()) && *area == Rect{300, 120, 1620, 960}; }, 4s);
  }
  ASSERT_TRUE(announced) << "the window manager announced the work area " << area.value_or(Rect{});

  // The last session left the window bigger than the screen, at the screen's corner.
  TempHome home;
  home.set_variable("YERU_CLAMP_LOG", "1");
  std::filesystem::create_directories(home.app_data());
  std::ofstream(home.app_data() / ".window-state.json")
      << R"({"main": {"width": 2400, "height": 1500, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,)"
      << R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})";
  yeru::testing::Driver driver({YERU_DESKTOP_DRIVER}, home.folder().text());
  const auto window = yeru::testing::main_window_id();
  ASSERT_TRUE(window) << "the main window was never shown";

  std::optional<Rect> frame;
  EXPECT_TRUE(wait_until([&] { return (frame = frame_of(*window)) && frame->inside(*area); }, 15s))
      << "window " << frame.value_or(Rect{}) << " is not inside the work area " << *area;
  // Openbox also fits a window into the work area when it maps it, so the clamp's own lines
  // tell that the stored size reached the window and the clamp cut it to the announced area.
  const auto log = read_text(home.runtime_dir() / "yeru" / "yeru-clamp.log");
  EXPECT_NE(log.find("before pos=(0,0) outer=2400x1500 inner=2400x1500 work=(300,120)1620x960"), std::string::npos)
      << log;
  EXPECT_NE(log.find("after  pos=(300,120) targetOuter=1620x960 targetInner=1620x960"), std::string::npos) << log;
}

// A first instance running the fixture page, once the page has loaded.
struct FixtureInstance : FirstInstance {
  FixtureInstance() : FirstInstance(YERU_DESKTOP_FIXTURE_DRIVER) {
    EXPECT_TRUE(driver.wait_for_event("fixture:page-loaded"));
  }

  // Asks the page to behave as `wanted` says and waits until it does.
  bool page_behaves(const Json& wanted) {
    driver.send({{"emit", "fixture:behave"}, {"payload", wanted}});
    return driver.wait_for([&](const Json& line) {
      return line.value("event", "") == "fixture:behaving" && line["payload"] == wanted;
    }).has_value();
  }

  std::size_t page_loads() {
    std::size_t loads = 0;
    for (const auto& line : driver.lines()) loads += line.value("event", "") == "fixture:page-loaded" ? 1 : 0;
    return loads;
  }
};

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(CloseWatchdog, APageThatHearsTheCloseAndDoesNothingLosesTheWindowAfterTheWatchdog) {
  FixtureInstance first;
  ASSERT_TRUE(first.window);
  ASSERT_TRUE(first.page_behaves({{"close", "ignore"}}));
  const auto pressed = std::chrono::steady_clock::now();
  press_alt_f4(*first.window);
  EXPECT_TRUE(first.driver.wait_for_event("fixture:close-heard")) << "the close was not offered to the page";
  EXPECT_EQ(first.driver.exit_code(20s), 0);
  // Timers never fire early: the page had its 1.5 s before the window went.
  EXPECT_GE(ms_since(pressed), 1500);
}

TEST(CloseWatchdog, AHeldCloseKeepsTheWindowUntilTheHoldIsOlderThanTenSeconds) {
  FixtureInstance first;
  ASSERT_TRUE(first.window);
  ASSERT_TRUE(first.page_behaves({{"close", "hold"}}));
  press_alt_f4(*first.window);
  const auto heard = first.driver.wait_for_event("fixture:close-heard");
  ASSERT_TRUE(heard) << "the close was not offered to the page";
  EXPECT_EQ((*heard)["payload"]["held"], true);
  const auto held = std::chrono::steady_clock::now();
  // Well past the watchdog's 1.5 s, the window is still there.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(first.driver.exit_code(0s)) << "the held window was closed";
  EXPECT_EQ(visible_main_windows().size(), 1u);

  // The page stops holding; its hold goes stale after 10 s, and the next close ends it all.
  ASSERT_TRUE(first.page_behaves({{"close", "ignore"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(0, 10100 - ms_since(held))));
  press_alt_f4(*first.window);
  EXPECT_EQ(first.driver.exit_code(20s), 0);
}

TEST(FreezeWatchdog, ASilentPageIsReloadedOnceAfterTheWindowIsShownAgain) {
  FixtureInstance first;
  ASSERT_TRUE(first.window);
  const auto perf_log = first.home.app_data() / "perf.log";
  first.driver.send({{"id", 1}, {"cmd", "set_background_mode"}, {"args", {{"enabled", true}}}});
  ASSERT_EQ((*first.driver.answer(1))["ok"], nullptr);
  ASSERT_TRUE(first.page_behaves({{"heartbeats", false}}));
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(*first.window)});

  // Silent while shown since the start: logged as a freeze, but not reloaded.
  EXPECT_TRUE(wait_until([&] { return read_text(perf_log).find("[ui-freeze] detected") != std::string::npos; }, 30s));
  EXPECT_EQ(first.page_loads(), 1u);

  // Hidden (a close in background mode) until the watchdog has seen it hidden, then shown by
  // a second start.
  press_alt_f4(*first.window);
  ASSERT_TRUE(wait_until([] { return visible_main_windows().empty(); }));
  EXPECT_TRUE(wait_until([&] { return read_text(perf_log).find("[ui-freeze] ended") != std::string::npos; }, 20s));
  TempFolder elsewhere;
  EXPECT_EQ(first.start_again({}, elsewhere.text()), 0);

  ASSERT_TRUE(first.driver.wait_for(
      [](const Json& line) {
        return line.value("event", "") == "fixture:page-loaded" && line["payload"]["silent"] == true;
      },
      30s))
      << "the silent page was not reloaded";
  EXPECT_EQ(count_of(read_text(perf_log), "[ui-freeze] reload after show silent_ms="), 1u) << read_text(perf_log);
  // The reloaded page stays silent, and two more looks of the watchdog reload nothing.
  std::this_thread::sleep_for(11s);
  EXPECT_EQ(first.page_loads(), 2u);
  EXPECT_EQ(count_of(read_text(perf_log), "[ui-freeze] reload after show"), 1u) << read_text(perf_log);
}

// Many tests see the program through the command driver's in-memory desktop, so its main
// window must answer as the desktop's does where the window-state parts look. Hidden and
// restored as maximized, the GTK window already reports itself maximized, at its restored
// place (the state is set on the realised window before the window manager sees it), and an
// explicit save then writes the state: both drivers answer and write alike.
TEST(WindowStateDesktop, AHiddenMainWindowRestoredMaximizedAnswersAsInTheCommandDriver) {
  const std::string stored =
      R"({"main":{"width":1000,"height":700,"x":150,"y":120,"prev_x":150,"prev_y":120,"maximized":true,)"
      R"("visible":false,"decorated":false,"fullscreen":false}})";
  const std::vector<std::string> commands = {"plugin:window|is_visible", "plugin:window|is_maximized",
                                             "plugin:window|outer_position", "save_window_state_now"};
  const auto stored_in = [&](const TempHome& home) {
    std::filesystem::create_directories(home.app_data());
    std::ofstream(home.app_data() / ".window-state.json") << stored;
  };
  std::vector<Json> desktop;
  std::string desktop_file;
  {
    TempHome home;
    stored_in(home);
    // In the background the main window stays hidden after the page has loaded.
    yeru::testing::Driver driver({YERU_DESKTOP_DRIVER, "--background"}, home.folder().text());
    ASSERT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
    for (std::size_t i = 0; i < commands.size(); ++i) {
      driver.send({{"id", i}, {"cmd", commands[i]}});
      const auto answer = driver.answer(i);
      desktop.push_back(answer ? *answer : Json("no answer"));
    }
    desktop_file = read_text(home.app_data() / ".window-state.json");
  }
  std::vector<Json> in_memory;
  std::string in_memory_file;
  {
    TempHome home;
    stored_in(home);
    std::vector<Json> calls;
    for (std::size_t i = 0; i < commands.size(); ++i) calls.push_back({{"id", i}, {"cmd", commands[i]}});
    const auto answers = yeru::testing::run_command_driver(YERU_COMMAND_DRIVER, calls);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const auto answer = answers.find(Json(i).dump());
      in_memory.push_back(answer != answers.end() ? answer->second : Json("no answer"));
    }
    in_memory_file = read_text(home.app_data() / ".window-state.json");
  }
  EXPECT_EQ(desktop, in_memory);
  EXPECT_EQ(desktop_file, in_memory_file);
  ASSERT_EQ(desktop.size(), 4u);
  EXPECT_EQ(desktop[0]["ok"], false);
  EXPECT_EQ(desktop[1]["ok"], true);
  EXPECT_EQ(desktop[2]["ok"], (Json{{"x", 150}, {"y", 120}}));
}

// The window's rectangle as the window plugin answers it: position, then size.
Json outer_rect(const Json& position, const Json& size) {
  return Json{position.value("ok", Json()).value("x", -1), position.value("ok", Json()).value("y", -1),
              size.value("ok", Json()).value("width", -1), size.value("ok", Json()).value("height", -1)};
}
Json work_area_rect(const Json& monitor) {
  const Json area = monitor.value("ok", Json::object()).value("workArea", Json::object());
  const Json position = area.value("position", Json::object());
  const Json size = area.value("size", Json::object());
  return Json{position.value("x", -2), position.value("y", -2), size.value("width", -2), size.value("height", -2)};
}

// Shown, the window restored as maximized is maximized by the window manager over the work area
// of its monitor, on the desktop and in the command driver alike.
TEST(WindowStateDesktop, AMainWindowRestoredMaximizedCoversTheWorkAreaOnceShownInBothDrivers) {
  const std::string stored =
      R"({"main":{"width":1000,"height":700,"x":150,"y":120,"prev_x":150,"prev_y":120,"maximized":true,)"
      R"("visible":false,"decorated":false,"fullscreen":false}})";
  const auto query = [](int id, const char* command) { return Json{{"id", id}, {"cmd", command}}; };
  {
    TempHome home;
    std::filesystem::create_directories(home.app_data());
    std::ofstream(home.app_data() / ".window-state.json") << stored;
    yeru::testing::Driver driver({YERU_DESKTOP_DRIVER, "--background"}, home.folder().text());
    ASSERT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
    driver.send(query(1, "show_main_window"));
    ASSERT_TRUE(driver.answer(1));
    int id = 10;
    Json rect;
    Json area;
    // The window manager maximizes the window once it maps it, a moment after the show.
    wait_until([&] {
      id += 3;
      driver.send(query(id, "plugin:window|outer_position"));
      driver.send(query(id + 1, "plugin:window|outer_size"));
      driver.send(query(id + 2, "plugin:window|current_monitor"));
      const auto position = driver.answer(id);
      const auto size = driver.answer(id + 1);
      const auto monitor = driver.answer(id + 2);
      if (!position || !size || !monitor) return false;
      rect = outer_rect(*position, *size);
      area = work_area_rect(*monitor);
      return rect == area;
    }, 10s);
    EXPECT_EQ(rect, area) << "on the desktop";
  }
  {
    TempHome home;
    std::filesystem::create_directories(home.app_data());
    std::ofstream(home.app_data() / ".window-state.json") << stored;
    const auto answers = yeru::testing::run_command_driver(
        YERU_COMMAND_DRIVER, {query(1, "show_main_window"), query(2, "plugin:window|is_maximized"),
                              query(3, "plugin:window|outer_position"), query(4, "plugin:window|outer_size"),
                              query(5, "plugin:window|current_monitor")});
    const auto at = [&](int id) { return answers.count(Json(id).dump()) ? answers.at(Json(id).dump()) : Json(); };
    EXPECT_EQ(at(2)["ok"], true);
    EXPECT_EQ(outer_rect(at(3), at(4)), work_area_rect(at(5))) << "in the command driver";
  }
}

}  // namespace
}  // namespace yeru
