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

TEST(DefaultAppsOnTheDesktop, CancelAnswersNullAndAChoiceBecomesTheMarkdownDefault) {
  TempHome home;
  // The system's data without its applications: GTK still needs the MIME database (to load
  // its images), the icons and the settings schemas.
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

  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  ASSERT_TRUE(harness.app->manage<platform::DefaultAppChooser>(platform::GtkDefaultAppChooser::create()));
  const auto reader_file = home.runtime_dir() / "yeru" / "yeru-default-reader.md";
  harness.run([&] {
    // Escape closes the dialog: a cancel, answered as null, the reader file gone.
    auto cancelled = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    const auto first = chooser_window();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::filesystem::exists(reader_file));
    EXPECT_EQ(answer_with_keys(cancelled, first, {"Escape"}), "ok null");
    // The answer comes before the dialog is gone; the next search must not find this one.
    EXPECT_TRUE(yeru::testing::wait_until([] {
      return ChildProcess({"xdotool", "search", "--onlyvisible", "--name", "^Select Application$"}).finish().first != 0;
    }));
    EXPECT_FALSE(std::filesystem::exists(reader_file));
    // no default was written
    EXPECT_FALSE(std::filesystem::exists(home.config_home() / "mimeapps.list"));

    // Choosing the listed program makes it the default for Markdown.
    auto chosen = std::async(std::launch::async, [&] { return call_on_main(harness, &open_default_apps_command, "open_default_apps"); });
    const auto second = chooser_window();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(answer_with_keys(chosen, second, {"Down", "Return"}), "ok null");
    EXPECT_FALSE(std::filesystem::exists(reader_file));
    std::ifstream list(home.config_home() / "mimeapps.list");
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_NE(text.str().find("[Default Applications]\ntext/markdown=test-reader.desktop\n"), std::string::npos) << text.str();
    EXPECT_EQ(run_program({"xdg-mime", "query", "default", "text/markdown"}), "test-reader.desktop\n");
    EXPECT_EQ(call_on_main(harness, &is_default_md_reader_command, "is_default_md_reader"), "ok false");
  });
}

}  // namespace
}  // namespace yeru::shell
