// The desktop's chooser for the Markdown default, shown by open_default_apps on a real X
// server and answered with keys, as a user would.

#include "platform/gtk/gtk_default_app_chooser.hpp"
#include "shell/desktop_integration/desktop_integration_commands.hpp"
#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <vector>

namespace yeru::shell {
namespace {

using yeru::testing::blank_page;
using yeru::testing::call_on_main;
using yeru::testing::ChildProcess;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::run_program;
using yeru::testing::TempHome;

// The chooser's window, once it is mapped.
std::string chooser_window() {
  const auto found = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Select Application$"});
  return found.substr(0, found.find('\n'));
}

// Types the keys into the chooser until the command answers: the dialog fills its list only
// after it has looked up the file's type, and keys that arrive before are lost.
std::string answer_with_keys(std::future<std::string>& answer, const std::string& window,
                             const std::vector<std::string>& keys) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    (void)ChildProcess({"xdotool", "windowactivate", "--sync", window}).finish();
    for (const auto& key : keys) (void)ChildProcess({"xdotool", "key", "--clearmodifiers", key}).finish();
    if (answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) return answer.get();
  }
  return "no answer";
}

// A home whose only Markdown reader is a test entry; the system's data without its
// applications (GTK still needs the MIME database to load its images, the icons and the
// settings schemas).
void prepare_home(TempHome& home) {
  const auto system_data = home.folder().make_dir("system-data");
  for (const char* shared : {"mime", "icons", "glib-2.0"}) {
    std::filesystem::create_directory_symlink(std::filesystem::path("/usr/share") / shared,
                                              std::filesystem::path(system_data) / shared);
  }
  home.set_variable("XDG_DATA_DIRS", system_data);
  home.set_variable("XDG_CONFIG_DIRS", home.folder().make_dir("system-config"));
  // The chooser's title is found by its English text.
  home.set_variable("LANGUAGE", "C");
  const auto applications = home.data_home() / "applications";
  home.folder().write("data/applications/test-reader.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test Reader\nExec=/bin/true %f\nMimeType=text/markdown;\n");
  run_program({"update-desktop-database", "-q", applications.string()});
}

// The reader files in the program's private temporary folder, wherever below it they lie.
std::vector<std::filesystem::path> reader_files(const TempHome& home) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.runtime_dir() / "yeru", error)) {
    if (entry.path().filename() == default_reader_file_name) found.push_back(entry.path());
  }
  return found;
}

// The chooser windows on screen.
std::vector<std::string> chooser_windows() {
  const auto [code, found] = ChildProcess({"xdotool", "search", "--onlyvisible", "--name", "^Select Application$"}).finish();
  std::vector<std::string> windows;
  std::istringstream lines(found);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) windows.push_back(line);
  }
  return windows;
}

TEST(DefaultAppsOnTheDesktop, CancelAnswersNullAndAChoiceBecomesTheMarkdownDefault) {
  TempHome home;
  prepare_home(home);
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  ASSERT_TRUE(harness.app->manage<platform::DefaultAppChooser>(platform::GtkDefaultAppChooser::create()));
  harness.run([&] {
    // Escape closes the dialog: a cancel, answered as null, the reader file gone.
    auto cancelled = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    const auto first = chooser_window();
    ASSERT_FALSE(first.empty());
    const auto files = reader_files(home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(yeru::testing::file_content(files[0].string()), default_reader_content);
    EXPECT_EQ(answer_with_keys(cancelled, first, {"Escape"}), "ok null");
    // The answer comes before the dialog is gone; the next search must not find this one.
    EXPECT_TRUE(yeru::testing::wait_until([] {
      return ChildProcess({"xdotool", "search", "--onlyvisible", "--name", "^Select Application$"}).finish().first != 0;
    }));
    EXPECT_EQ(reader_files(home), std::vector<std::filesystem::path>{});
    // no default was written
    EXPECT_FALSE(std::filesystem::exists(home.config_home() / "mimeapps.list"));

    // Choosing the listed program makes it the default for Markdown.
    auto chosen = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    const auto second = chooser_window();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(answer_with_keys(chosen, second, {"Down", "Return"}), "ok null");
    EXPECT_EQ(reader_files(home), std::vector<std::filesystem::path>{});
    std::ifstream list(home.config_home() / "mimeapps.list");
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_NE(text.str().find("[Default Applications]\ntext/markdown=test-reader.desktop\n"), std::string::npos) << text.str();
    EXPECT_EQ(run_program({"xdg-mime", "query", "default", "text/markdown"}), "test-reader.desktop\n");
    EXPECT_EQ(call_on_main(harness, &is_default_md_reader_command, "is_default_md_reader"), "ok false");
  });
}

// Two choosers open at once each have a reader file of their own: closing one leaves the
// other's in place.
TEST(DefaultAppsOnTheDesktop, OverlappingChoosersEachKeepTheirOwnReaderFile) {
  TempHome home;
  prepare_home(home);
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  ASSERT_TRUE(harness.app->manage<platform::DefaultAppChooser>(platform::GtkDefaultAppChooser::create()));
  harness.run([&] {
    auto first = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    ASSERT_TRUE(yeru::testing::wait_until([] { return chooser_windows().size() == 1; }));
    const auto first_window = chooser_windows().front();
    auto second = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    ASSERT_TRUE(yeru::testing::wait_until([] { return chooser_windows().size() == 2; }));
    const auto both = reader_files(home);
    ASSERT_EQ(both.size(), 2u);
    for (const auto& file : both) EXPECT_EQ(yeru::testing::file_content(file.string()), default_reader_content);

    EXPECT_EQ(answer_with_keys(first, first_window, {"Escape"}), "ok null");
    ASSERT_TRUE(yeru::testing::wait_until([] { return chooser_windows().size() == 1; }));
    const auto left = reader_files(home);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(yeru::testing::file_content(left[0].string()), default_reader_content);
    EXPECT_EQ(answer_with_keys(second, chooser_windows().front(), {"Escape"}), "ok null");
    EXPECT_EQ(reader_files(home), std::vector<std::filesystem::path>{});
    // The folders made for them went with them.
    for (const auto& entry : std::filesystem::directory_iterator(home.runtime_dir() / "yeru")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("reader-")) << entry.path();
    }
  });
}

}  // namespace
}  // namespace yeru::shell
