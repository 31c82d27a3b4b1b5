/*
 * Checks how WindowStatePlugin keeps window geometry in a JSON file between runs. A HeadlessApp
 * stands for one run of the program: manage applies what is stored for a window, place changes the
 * window as a user would, and save writes the file. A second app in the same temporary home plays
 * the next start. The plugin is given no path, so that home is set up before the app and the
 * plugin.
 */
#include "framework/window_state.hpp"

#include "support/headless_app.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yeru::framework {
namespace {

using yeru::testing::HeadlessApp;
namespace fs = std::filesystem;

// What start-up restores and saves.
constexpr std::uint32_t start_up_flags =
    window_state_flags::size | window_state_flags::position | window_state_flags::maximized |
    window_state_flags::fullscreen;

// Application folders in a temporary home of this test.
struct TempFolders {
  fs::path state_file() const { return home.app_data() / ".window-state.json"; }
  std::string read_state_file() const { return yeru::testing::file_content(state_file().string()); }
  // The folder is created first because an ofstream does not create missing folders. The unnamed
  // stream closes at the end of its statement, so the text is written out before a plugin reads
  // it.
  void write_state_file(const std::string& text) const {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << text;
  }
  yeru::testing::TempHome home;
};

// Windows with the denied labels get no entry in the file, even when they are passed to manage.
WindowStateOptions start_up_options() {
  return WindowStateOptions{.flags = start_up_flags, .denylist = {"capture", "splash"}};
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// answers one.
std::shared_ptr<HeadlessWindow> open(HeadlessApp& fixture, const std::string& label) {
  WindowSpec window_spec;
  window_spec.label = label;
  window_spec.visible = false;
  EXPECT_TRUE(fixture.app.create_window(window_spec));
  return fixture.backend->headless_window(label);
}

// Changes a copy of the whole state and sets it back, so that the other fields, such as the
// monitor and the maximized flag, keep their values.
void place(const std::shared_ptr<HeadlessWindow>& window, PhysicalPosition position, PhysicalSize inner) {
  auto state = window->state();
  state.position = position;
  state.inner_size = inner;
  window->set_state(state);
}

TEST(WindowState, SavesInTheFileFormatAndRestoresWithoutShowing) {
  TempFolders folders;
  {
    HeadlessApp fixture;
    auto plugin = WindowStatePlugin::create(fixture.app, start_up_options());
    plugin->manage(fixture.app.window("main"));
    for (const char* label : {"capture", "splash"}) plugin->manage(fixture.app.window(open(fixture, label)->label()));
    place(fixture.main_window, {-40, 25}, {1300, 820});
    for (const char* label : {"capture", "splash"}) place(fixture.backend->headless_window(label), {5, 5}, {10, 10});
    ASSERT_TRUE(plugin->save());
  }
  // The whole text is compared, so key order and indentation count too. "visible" is true although
  // the headless main window is hidden: visibility is not among the start-up flags, so the field
  // is not taken from the window.
  EXPECT_EQ(folders.read_state_file(), R"({
  "main": {
    "width": 1300,
    "height": 820,
    "x": -40,
    "y": 25,
    "prev_x": -40,
    "prev_y": 25,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
  // Written through a temporary file that is gone afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(folders.state_file().parent_path()), fs::directory_iterator()), 1);

  HeadlessApp next_run;
  auto plugin = WindowStatePlugin::create(next_run.app, start_up_options());
  // Forgets the calls made while the app was built, leaving only those that manage makes.
  next_run.main_window->clear_calls();
  plugin->manage(next_run.app.window("main"));
  const auto calls = next_run.main_window->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "set_inner_size 1300 820");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_position -40 25"), 1);
  for (const char* absent : {"show", "maximize", "set_fullscreen true", "set_decorations true"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), absent), 0) << absent;
  }
  EXPECT_FALSE(next_run.main_window->state().visible);
}

TEST(WindowState, MaximizedAndFullscreenWindowsKeepTheirNormalGeometry) {
  TempFolders folders;
  {
    HeadlessApp fixture;
    auto plugin = WindowStatePlugin::create(fixture.app, start_up_options());
    plugin->manage(fixture.app.window("main"));
    place(fixture.main_window, {300, 200}, {1200, 760});
    // This save records the normal geometry, which the save after maximizing must not lose.
    ASSERT_TRUE(plugin->save());
    // Maximized, the window system puts the window at the work area's corner.
    auto state = fixture.main_window->state();
    state.maximized = true;
    state.position = {0, 0};
    state.inner_size = {1920, 1040};
    fixture.main_window->set_state(state);
    ASSERT_TRUE(plugin->save());
    // After the second save the size is still 1200 x 760 rather than 1920 x 1040. The position
    // does follow the window to 0, 0, while prev_x and prev_y hold the normal place, 300, 200.
    const auto record = plugin->record("main").value();
    EXPECT_EQ((std::pair{record.width, record.height}), (std::pair{1200u, 760u}));
    EXPECT_EQ((std::pair{record.x, record.y}), (std::pair{0, 0}));
    EXPECT_EQ((std::pair{record.prev_x, record.prev_y}), (std::pair{300, 200}));
    EXPECT_TRUE(record.maximized);
  }
  HeadlessApp next_run;
  auto plugin = WindowStatePlugin::create(next_run.app, start_up_options());
  next_run.main_window->clear_calls();
  plugin->manage(next_run.app.window("main"));
  const auto calls = next_run.main_window->calls();
  // Answers a call's index, or calls.size() when it was never made. The check that "maximize" lies
  // below the size is therefore needed: an absent call would count as last and satisfy the order
  // checks.
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  ASSERT_LT(at("maximize"), static_cast<long>(calls.size()));
  // The position comes from prev_x and prev_y, not from the stored 0, 0. Size and place are set
  // before maximizing, so the window has its normal geometry to return to.
  EXPECT_LT(at("set_inner_size 1200 760"), at("set_position 300 200"));
  EXPECT_LT(at("set_position 300 200"), at("maximize"));
}

TEST(WindowState, FlagsChooseWhatIsSavedAndRestored) {
  TempFolders folders;
  folders.write_state_file(
      R"({"main": {"width": 1000, "height": 700, "x": 10, "y": 20, "prev_x": 10, "prev_y": 20, "maximized": true,
          "visible": false, "decorated": false, "fullscreen": true}})");
  HeadlessApp fixture;
  auto plugin = WindowStatePlugin::create(fixture.app, WindowStateOptions{.flags = window_state_flags::size});
  fixture.main_window->clear_calls();
  plugin->manage(fixture.app.window("main"));
  EXPECT_EQ(fixture.main_window->calls()[0], "set_inner_size 1000 700");
  for (const auto& call : fixture.main_window->calls()) {
    // Reading the window is allowed whatever the flags; the only setter that may appear is the one
    // for the size.
    EXPECT_TRUE(call.starts_with("set_inner_size") || call.starts_with("is_") || call == "inner_size" ||
                call == "outer_position")
        << call;
  }
  place(fixture.main_window, {400, 300}, {900, 650});
  ASSERT_TRUE(plugin->save());
  // Only the size changed; the rest stays as stored.
  const auto record = plugin->record("main").value();
  // The window moved to 400, 300, yet the record keeps 10, 20, as the position flag is not set;
  // 900 x 650 replaces 1000 x 700.
  EXPECT_EQ(record, (WindowStateRecord{900, 650, 10, 20, 10, 20, true, false, false, true}));
  // Every bit: visibility and decorations are restored too.
  HeadlessApp all_flags;
  // Default options carry every flag. This plugin reads the file the size-only one has just saved,
  // so the calls below also show that the fields it did not own survived in the file.
  auto everything = WindowStatePlugin::create(all_flags.app, WindowStateOptions{});
  all_flags.main_window->clear_calls();
  everything->manage(all_flags.app.window("main"));
  const auto calls = all_flags.main_window->calls();
  for (const char* expected : {"set_decorations false", "set_fullscreen true", "hide", "maximize"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), expected), 1) << expected;
  }
}

TEST(WindowState, UnusableStoresAndPlacesAreLeftAlone) {
  TempFolders folders;
  struct Case {
    const char* what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"main\": "},
      {"not an object", "[1, 2]"},
      {"a position on no monitor", R"({"main": {"width": 800, "height": 600, "prev_x": 5000, "prev_y": 5000}})"},
      {"values out of range", R"({"main": {"width": -5, "height": 99999999999, "prev_x": 5000, "prev_y": 5000}})"},
  };
  // Each case gets a fresh app and plugin, so nothing read from one file reaches the next.
  for (const auto& c : cases) {
    folders.write_state_file(c.file);
    HeadlessApp fixture;
    auto plugin = WindowStatePlugin::create(fixture.app, start_up_options());
    fixture.main_window->clear_calls();
    plugin->manage(fixture.app.window("main"));
    for (const auto& call : fixture.main_window->calls()) {
      EXPECT_FALSE(call.starts_with("set_position")) << c.what << ": " << call;
      // 4294967295 is the largest 32-bit unsigned value; numbers outside the range must not end up
      // as a window of that size.
      EXPECT_NE(call, "set_inner_size 4294967295 4294967295") << c.what;
    }
    // The next save replaces the unusable file.
    ASSERT_TRUE(plugin->save()) << c.what;
    EXPECT_TRUE(parse_json(folders.read_state_file())->contains("main")) << c.what;
  }
}

TEST(WindowState, AWindowClosedBeforeTheSaveIsWrittenAsItWasAndOthersEntriesStay) {
  TempFolders folders;
  // Two entries with different fates: "settings" belongs to a window this run never opens and must
  // survive the save, while "capture" is on the denylist and is dropped.
  folders.write_state_file(R"({"settings": {"width": 500, "height": 400}, "capture": {"width": 1}})");
  HeadlessApp fixture;
  auto plugin = WindowStatePlugin::create(fixture.app, start_up_options());
  plugin->manage(fixture.app.window("main"));
  place(fixture.main_window, {50, 60}, {1111, 777});
  ASSERT_TRUE(fixture.app.window("main")->close());  // the close request records the last state
  ASSERT_TRUE(fixture.app.window("main") == nullptr);
  // The window is gone by now, so its entry can only come from what was recorded when it closed.
  ASSERT_TRUE(plugin->save());
  const Json file = parse_json(folders.read_state_file()).value();
  EXPECT_EQ(file["main"]["width"], 1111);
  EXPECT_EQ(file["main"]["x"], 50);
  EXPECT_EQ(file["settings"]["width"], 500);
  EXPECT_FALSE(file.contains("capture"));
}

}  // namespace
}  // namespace yeru::framework
