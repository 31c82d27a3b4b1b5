// The desktop-integration commands through their handlers, in a home of the test's own; the
// running executable (this test program) is the one they register.

#include "shell/desktop_integration/desktop_integration_commands.hpp"

#include "shell/dispatcher.hpp"

#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace yeru::shell {
namespace {

using yeru::testing::CommandHarness;
using yeru::testing::TempHome;

// Members are built in declaration order, so the home exists before the harness and is destroyed
// after it. The constructor body runs once both are there, and a test's first command comes later
// still, so it sees both search variables pointing at the new folders.
class DesktopIntegration : public ::testing::Test {
 protected:
  DesktopIntegration() {
    // Only the test's folders count, never the machine's own entries.
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) home.set_variable(name, home.folder().make_dir(name));
  }
  std::filesystem::path applications() const { return home.data_home() / "applications"; }

  TempHome home;
  CommandHarness harness;
};

TEST_F(DesktopIntegration, TheSchemeIsRegisteredForThisProgramAndWithdrawn) {
  EXPECT_EQ(harness.call(&uri_scheme_status_command, "uri_scheme_status"), "ok \"none\"");
  // Withdrawing what was not registered is no error: the answer is the resulting status, here
  // still "none".
  EXPECT_EQ(harness.call(&set_uri_scheme_registered_command, "set_uri_scheme_registered", {{"enabled", false}}),
            "ok \"none\"");
  EXPECT_EQ(harness.call(&set_uri_scheme_registered_command, "set_uri_scheme_registered", {{"enabled", true}}),
            "ok \"current\"");
  EXPECT_EQ(harness.call(&uri_scheme_status_command, "uri_scheme_status"), "ok \"current\"");
  std::ifstream entry(applications() / "com.yeru.editor-url.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  // The link resolves to the path of the running test program. The entry must carry that path in
  // double quotes, so that a path with spaces stays one argument, followed by %u for the address
  // being opened.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.str().find("Exec=\"" + exe + "\" %u\n"), std::string::npos) << text.str();
  EXPECT_EQ(harness.call(&set_uri_scheme_registered_command, "set_uri_scheme_registered", {{"enabled", false}}),
            "ok \"none\"");
}

// The answer is the state after the call, so it equals the argument even when nothing had to
// change, as in the first call. The file is checked on disk as well, since the answer alone would
// not show that the entry was written or removed.
TEST_F(DesktopIntegration, TheFolderEntryAnswersItsArgument) {
  EXPECT_EQ(harness.call(&set_folder_context_menu_command, "set_folder_context_menu", {{"enabled", false}}), "ok false");
  EXPECT_EQ(harness.call(&set_folder_context_menu_command, "set_folder_context_menu", {{"enabled", true}}), "ok true");
  EXPECT_TRUE(std::filesystem::exists(applications() / "com.yeru.editor-folder.desktop"));
  EXPECT_EQ(harness.call(&set_folder_context_menu_command, "set_folder_context_menu", {{"enabled", false}}), "ok false");
  EXPECT_FALSE(std::filesystem::exists(applications() / "com.yeru.editor-folder.desktop"));
}

TEST_F(DesktopIntegration, AMissingOrWrongArgumentWritesNothing) {
  // The key is absent, a string, a number and null in turn. None of them may be converted to a
  // boolean: "true" and 1 are refused just like null.
  for (const Json& args : {Json::object(), Json{{"enabled", "true"}}, Json{{"enabled", 1}}, Json{{"enabled", nullptr}}}) {
    EXPECT_EQ(harness.call(&set_uri_scheme_registered_command, "set_uri_scheme_registered", args).substr(0, 21),
              "err invalid argument ")
        << args.dump();
    EXPECT_EQ(harness.call(&set_folder_context_menu_command, "set_folder_context_menu", args).substr(0, 21),
              "err invalid argument ")
        << args.dump();
  }
  // The folder itself must be absent, which is stricter than finding no entry in it: a handler
  // that made the folder before reading its argument would fail here.
  EXPECT_FALSE(std::filesystem::exists(applications()));
  EXPECT_FALSE(std::filesystem::exists(home.config_home() / "mimeapps.list"));
}

TEST_F(DesktopIntegration, TheMarkdownDefaultIsAsked) {
  EXPECT_EQ(harness.call(&is_default_md_reader_command, "is_default_md_reader"), "ok false");
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::filesystem::create_directories(applications());
  // The stream is a temporary, closed at the end of the statement, so the entry is complete on
  // disk before the second query. Its Exec names this program and its MimeType names Markdown; the
  // test writes no mimeapps.list, so the entry alone has to turn the answer to true.
  std::ofstream(applications() / "yeru-reader.desktop")
      << "[Desktop Entry]\nType=Application\nName=R\nExec=\"" << exe << "\" %f\nMimeType=text/markdown;\n";
  EXPECT_EQ(harness.call(&is_default_md_reader_command, "is_default_md_reader"), "ok true");
}

TEST_F(DesktopIntegration, TheQueriesAnswerThroughTheDispatcher) {
  // Sends a command by its name through dispatch_command, where the other tests pass the handler's
  // address. The call is made on the main thread; the resolver puts the described answer into the
  // mailbox, on which the test waits.
  const auto dispatch = [&](const std::string& command, Json args) {
    yeru::testing::Mailbox<std::string> answer;
    harness.fixture.backend->run_on_main([&] {
      framework::CommandCall call{CommandArgs{command, std::move(args)}, harness.fixture.app,
                                  harness.fixture.main_window->webview(),
                                  framework::make_resolver(command, [&](Answer a) {
                                    answer.put(yeru::testing::describe(a));
                                  })};
      framework::invoke_command(dispatch_command, call);
    });
    return answer.wait().value_or("no answer");
  };
  EXPECT_EQ(dispatch("set_uri_scheme_registered", {{"enabled", true}}), "ok \"current\"");
  EXPECT_EQ(dispatch("uri_scheme_status", Json::object()), "ok \"current\"");
  EXPECT_EQ(dispatch("is_default_md_reader", Json::object()), "ok false");
  EXPECT_EQ(dispatch("set_folder_context_menu", {{"enabled", false}}), "ok false");
}

}  // namespace
}  // namespace yeru::shell
