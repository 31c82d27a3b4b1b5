// The desktop program's launch requests end to end: the desktop driver (the real start-up,
// GTK backend and shell) on Xvfb with openbox, second starts as separate processes, deep
// links through gio and a desktop entry, and the window manager's own record of the active
// window.

#include "e2e/driver_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <elf.h>
#include <link.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace yeru {
namespace {

using namespace std::chrono_literals;
using yeru::testing::Driver;
using yeru::testing::FirstInstance;
using yeru::testing::run_program;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;
using yeru::testing::active_window;
using yeru::testing::becomes_active;
using yeru::testing::main_window_id;
using yeru::testing::visible_main_windows;

TEST(LaunchRequests, ASecondStartFromAnotherFolderOpensItsRelativePathAndFocusesTheMainWindow) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  const std::string note = elsewhere.write("notes/a.md", "# a");
  first.look_away();
  EXPECT_EQ(first.start_again({"notes/a.md"}, elsewhere.text()), 0);
  const auto event = first.driver.wait_for_event("yeru:open-path");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], note);
  EXPECT_TRUE(becomes_active(*first.window)) << "active: " << active_window().value_or(0);
  // The path also waits for the page, once.
  first.driver.send({{"id", 1}, {"cmd", "take_pending_path"}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], note);
  first.driver.send({{"id", 2}, {"cmd", "take_pending_path"}});
  EXPECT_EQ((*first.driver.answer(2))["ok"], nullptr);
}

TEST(LaunchRequests, BadSecondStartsOpenNothingButStillFocus) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  elsewhere.write("a\xFF.md", "x");
  first.look_away();
  EXPECT_EQ(first.start_again({"a\xFF.md"}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
  first.look_away();
  EXPECT_EQ(first.start_again({"/" + std::string(5000, 'x') + ".md"}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
  EXPECT_FALSE(first.driver.wait_for_event("yeru:open-path", 1s));
  // Bad values of the page's commands answer their errors through the dispatcher.
  first.driver.send({{"id", "bg"}, {"cmd", "set_window_background"}, {"args", {{"color", "#12345g"}}}});
  EXPECT_EQ((*first.driver.answer("bg"))["err"], "invalid digit found in string");
}

TEST(LaunchRequests, ADeepLinkOpenedByGioReachesTheRunningProgram) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  // The scheme's desktop entry and its default, as the program's registration writes them.
  const auto applications = first.home.data_home() / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "yeru-test-url.desktop")
      << "[Desktop Entry]\nType=Application\nName=Yeru\nNoDisplay=true\nExec=" << YERU_DESKTOP_DRIVER
      << " %u\nMimeType=x-scheme-handler/yeru;\n";
  std::ofstream(first.home.config_home() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/yeru=yeru-test-url.desktop\n";
  first.look_away();
  run_program({"gio", "open", "yeru://open?path=%2Fnotes%2Fb.md&line=3"});
  const auto event = first.driver.wait_for_event("yeru:open-uri", 30s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], "yeru://open?path=%2Fnotes%2Fb.md&line=3");
  EXPECT_TRUE(becomes_active(*first.window));
  first.driver.send({{"id", 1}, {"cmd", "take_pending_uri"}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], "yeru://open?path=%2Fnotes%2Fb.md&line=3");
}

// The program's identity for the desktop: start-up writes the entry that names it, and the
// windows carry the class the entry gives, so the desktop can match them to it.
TEST(IdentityEntry, StartUpWritesTheEntryWhoseClassTheWindowsCarry) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  const auto entry = first.home.data_home() / "applications" / "com.yeru.editor.desktop";
  const std::string text = yeru::testing::file_content(entry.string());
  ASSERT_FALSE(text.empty()) << entry << " was not written";
  EXPECT_NE(text.find("\nExec=\"" + std::filesystem::canonical(YERU_DESKTOP_DRIVER).string() + "\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("MimeType"), std::string::npos) << text;
  std::smatch icon;
  ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=([^\n]+)\n"))) << text;
  EXPECT_TRUE(std::filesystem::is_regular_file(icon[1].str())) << icon[1];
  std::smatch wm_class;
  ASSERT_TRUE(std::regex_search(text, wm_class, std::regex("\nStartupWMClass=([^\n]+)\n"))) << text;
  yeru::testing::ChildProcess xprop({"xprop", "-id", std::to_string(*first.window), "WM_CLASS"});
  const std::string window_class = xprop.finish().second;
  EXPECT_NE(window_class.find(", \"" + wm_class[1].str() + "\"\n"), std::string::npos) << window_class;
  yeru::testing::ChildProcess validate({"desktop-file-validate", entry.string()});
  const auto [code, complaints] = validate.finish();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(complaints, "");
}

// The theme the page is told is the one GTK paints the windows with: GTK_THEME's variant when
// it is set (GTK then ignores the settings), else the prefer-dark setting (no settings portal
// runs on the test's bus).
TEST(SystemTheme, FollowsTheDarkVariantOfGtkThemeAndThePreferDarkSetting) {
  const struct {
    const char* gtk_theme;  // GTK_THEME, when set
    const char* settings;   // settings.ini's [Settings] lines
    const char* theme;
  } cases[] = {
      {nullptr, "", "light"},
      {"Adwaita:dark", "", "dark"},
      {"Adwaita", "", "light"},
      {"Adwaita", "gtk-application-prefer-dark-theme=true\n", "light"},
      {"Adwaita-dark", "", "dark"},
      {nullptr, "gtk-application-prefer-dark-theme=true\n", "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gtk_theme ? c.gtk_theme : "no GTK_THEME") + ", " + c.settings);
    TempHome home;
    home.folder().write("config/gtk-3.0/settings.ini", std::string("[Settings]\n") + c.settings);
    if (c.gtk_theme != nullptr) home.set_variable("GTK_THEME", c.gtk_theme);
    Driver driver({YERU_DESKTOP_DRIVER}, home.folder().text());
    ASSERT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
    // The page asks from the main window, which comes up after the start.
    ASSERT_TRUE(main_window_id());
    driver.send({{"id", 1}, {"cmd", "system_theme"}});
    const auto answer = driver.answer(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], c.theme) << answer->dump();
  }
}

// What the dynamic loader loaded for the process `pid` that ran with LD_DEBUG=files and
// LD_DEBUG_OUTPUT=`prefix`.
std::string loaded_files(const std::filesystem::path& prefix, pid_t pid) {
  std::ifstream trace(prefix.string() + "." + std::to_string(pid));
  std::stringstream text;
  text << trace.rdbuf();
  return text.str();
}

// The loading of the desktop libraries costs a start far more than its hand-over, so a
// second start must hand over before it loads any of them.
TEST(LaunchRequests, ASecondStartHandsOverWithoutLoadingTheDesktopLibraries) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  const std::string note = elsewhere.write("b.md", "# b");
  const auto trace = elsewhere.path() / "loaded";
  first.home.set_variable("LD_DEBUG", "files");
  first.home.set_variable("LD_DEBUG_OUTPUT", trace.string());
  pid_t second_pid = -1;
  {
    Driver second({YERU_DESKTOP_DRIVER, "b.md"}, elsewhere.text());
    second_pid = second.pid();
    EXPECT_EQ(second.exit_code(30s), 0);
  }
  first.home.set_variable("LD_DEBUG", "");
  const auto event = first.driver.wait_for_event("yeru:open-path");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], note);
  const std::string loaded = loaded_files(trace, second_pid);
  EXPECT_NE(loaded.find("libc.so"), std::string::npos) << "no trace of the loader: " << loaded;
  for (const char* library : {"desktop_driver_host", "libgtk-3", "libwebkit2gtk", "libglib-2.0", "libsecret"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded:\n" << loaded;
  }
}

// The program proper is looked for beside the executable itself, wherever a link to it lies;
// without it a start says so and ends with the start-up failure code.
TEST(Launcher, FindsTheProgramBesideTheExecutableThroughALinkAndEndsWhenItIsMissing) {
  TempHome home;
  const auto linked = home.folder().path() / "bin" / "yeru";
  std::filesystem::create_directories(linked.parent_path());
  std::filesystem::create_symlink(YERU_DESKTOP_DRIVER, linked);
  {
    Driver through_link({linked.string()}, home.folder().text());
    EXPECT_TRUE(through_link.wait_for([](const Json& line) { return line.contains("started"); }));
  }
  const auto alone = home.folder().path() / "alone" / "yeru";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(YERU_DESKTOP_DRIVER, alone);
  Driver without_program({alone.string()}, home.folder().text());
  EXPECT_EQ(without_program.exit_code(30s), 101);
  EXPECT_TRUE(without_program.lines().empty());
}

// The program proper beside the executable, cut short inside a loadable segment (a partly
// written update): the start says why on stderr and ends with the start-up failure code,
// instead of dying of SIGBUS inside the loader with nothing said.
TEST(Launcher, AProgramModuleCutShortIsNamedOnStderrAndEndsTheStart) {
  TempHome home;
  const auto folder = home.folder().path() / "cut";
  std::filesystem::create_directories(folder);
  const auto executable = folder / "yeru";
  std::filesystem::copy_file(YERU_DESKTOP_DRIVER, executable);
  const auto built_module = std::filesystem::path(YERU_DESKTOP_DRIVER).parent_path() / "desktop_driver_host.so";
  std::ifstream in(built_module, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 4096U) << built_module;
  // The file stops half way through the last segment the loader maps.
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes.data());
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(bytes.data() + header->e_phoff);
  std::size_t keep = 0;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD) keep = segments[i].p_offset + segments[i].p_filesz / 2;
  }
  ASSERT_GT(keep, 0U);
  bytes.resize(keep);
  const auto module = (folder / "desktop_driver_host.so").string();
  std::ofstream(module, std::ios::binary) << bytes;

  yeru::testing::ChildProcess start({"sh", "-c", "exec \"$1\" 2>&1", "sh", executable.string()});
  const auto [code, output] = start.finish(30s);
  EXPECT_EQ(code, 101) << output;
  EXPECT_NE(output.find("[yeru] cannot load the program: cannot load " + module + ": " + module +
                        ": the file is cut short: it has " + std::to_string(bytes.size()) + " bytes"),
            std::string::npos)
      << output;
}

// The engine's page processes among the children of `parent`.
std::vector<pid_t> page_processes(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && command.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(MainWindowLife, AKilledPageProcessIsLoggedAndThePageLoadedAgain) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  std::vector<pid_t> pages;
  ASSERT_TRUE(yeru::testing::wait_until([&] { return !(pages = page_processes(first.driver.pid())).empty(); }, 20s));
  for (const pid_t page : pages) ::kill(page, SIGKILL);
  const auto crash_log = first.home.app_data() / "crash.log";
  EXPECT_TRUE(yeru::testing::wait_until(
      [&] {
        std::ifstream log(crash_log);
        std::stringstream text;
        text << log.rdbuf();
        return text.str().find("page process of window main ended (crashed)") != std::string::npos;
      },
      20s));
  // A new page process serves the page again, and the page speaks to the program.
  EXPECT_TRUE(yeru::testing::wait_until(
      [&] {
        const auto now = page_processes(first.driver.pid());
        return !now.empty() && now != pages;
      },
      20s));
}

TEST(MainWindowLife, InBackgroundModeACloseHidesTheWindowAndASecondStartBringsItBack) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  first.driver.send({{"id", 1}, {"cmd", "set_background_mode"}, {"args", {{"enabled", true}}}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], nullptr);
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(*first.window), "key", "--clearmodifiers", "alt+F4"});
  EXPECT_TRUE(yeru::testing::wait_until(
      [] { return visible_main_windows().empty(); },
      10s))
      << "the main window stayed visible";
  EXPECT_FALSE(first.driver.exit_code(1s));
  TempFolder elsewhere;
  EXPECT_EQ(first.start_again({}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
}

TEST(MainWindowLife, ClosingTheMainWindowEndsTheProgramWithCodeZero) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(*first.window), "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(first.driver.exit_code(20s), 0);
}

struct SplashWindow {
  std::string id;
  std::string state;  // its role and _NET_WM_STATE, as xprop prints them
};

std::vector<SplashWindow> visible_splash_windows() {
  yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
  const auto output = search.finish().second;
  std::vector<SplashWindow> windows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    yeru::testing::ChildProcess xprop({"xprop", "-id", line, "WM_WINDOW_ROLE", "_NET_WM_STATE"});
    auto text = xprop.finish().second;
    if (text.find("\"splash\"") != std::string::npos) windows.push_back({line, std::move(text)});
  }
  return windows;
}

// The window's own size as xwininfo prints it, "WIDTHxHEIGHT".
std::string window_size(const std::string& id) {
  const auto size = yeru::testing::window_info(id, {"Width", "Height"});
  if (!size) return "?";
  return std::to_string((*size)[0]) + "x" + std::to_string((*size)[1]);
}

// The 0xRRGGBB value of a pixel of the window, read from the X server; none when the window is
// gone or not viewable.
std::optional<unsigned long> pixel_of(const std::string& id, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the window may go meanwhile
  std::optional<unsigned long> value;
  if (XImage* image = XGetImage(display, std::stoul(id), x, y, 1, 1, AllPlanes, ZPixmap)) {
    value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return value;
}

bool close_to(unsigned long pixel, unsigned long colour) {
  for (const int shift : {0, 8, 16}) {
    const long a = static_cast<long>((pixel >> shift) & 0xFF);
    const long b = static_cast<long>((colour >> shift) & 0xFF);
    if (std::labs(a - b) > 6) return false;
  }
  return true;
}

// The splash page's square (assets/splash.html).
constexpr unsigned long splash_square = 0x2F6F5E;

TEST(SplashDesktop, ShowsAboveTheOthersOffTheTaskbarWithoutTheFocusAndGoesWithTheReveal) {
  TempHome home;
  {
    // The fixture page withholds the reveal from the next start on, so the splash stays until
    // the fallback reveals the main window.
    Driver first({YERU_DESKTOP_FIXTURE_DRIVER}, home.folder().text());
    ASSERT_TRUE(first.wait_for_event("fixture:page-loaded"));
    const Json wanted = {{"reveal", "withheld"}};
    first.send({{"emit", "fixture:behave"}, {"payload", wanted}});
    ASSERT_TRUE(first.wait_for([&](const Json& line) {
      return line.value("event", "") == "fixture:behaving" && line["payload"] == wanted;
    }));
  }
  Driver driver({YERU_DESKTOP_FIXTURE_DRIVER}, home.folder().text());
  std::optional<SplashWindow> splash;
  std::optional<unsigned long> first_look;
  yeru::testing::wait_until(
      [&] {
        for (auto& window : visible_splash_windows()) {
          if (window.state.find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos) continue;
          first_look = pixel_of(window.id, 40, 80);
          splash = window;
        }
        return splash.has_value();
      },
      20s);
  ASSERT_TRUE(splash) << "no splash window was shown";
  // Shown with its page already painted, never as an empty square first.
  ASSERT_TRUE(first_look);
  EXPECT_TRUE(close_to(*first_look, splash_square)) << std::hex << "first look: " << *first_look;
  EXPECT_NE(splash->state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << splash->state;
  EXPECT_NE(splash->state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << splash->state;
  EXPECT_EQ(splash->state.find("_NET_WM_STATE_FOCUSED"), std::string::npos) << splash->state;
  // A window nobody can resize is still given its own size, not the toolkit's fallback.
  EXPECT_EQ(window_size(splash->id), "160x160");
  // The fallback reveals the main window, and the reveal closes the splash.
  EXPECT_TRUE(main_window_id());
  EXPECT_TRUE(yeru::testing::wait_until([] { return visible_splash_windows().empty(); }));
}

TEST(SplashDesktop, AStartWhosePageRevealsTheMainWindowClosesTheSplash) {
  TempHome home;
  Driver driver({YERU_DESKTOP_DRIVER}, home.folder().text());
  // The page reveals the main window at once; the splash was shown (once painted) or never.
  const auto main_window = main_window_id();
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(yeru::testing::wait_until([] { return visible_splash_windows().empty(); }));
}

TEST(SplashDesktop, ABackgroundStartShowsNoWindowAtAll) {
  TempHome home;
  Driver driver({YERU_DESKTOP_DRIVER, "--background"}, home.folder().text());
  ASSERT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
  // The page asks for the reveal at once; in the background it shows nothing.
  const auto shown = yeru::testing::wait_until(
      [] {
        yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
        return !search.finish().second.empty();
      },
      3s);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(driver.exit_code(0s));
}

}  // namespace
}  // namespace yeru
