// The command driver as end-to-end tests use it: calls in on standard input, answers out.

#include "core/json.hpp"
#include "shell/dispatcher.hpp"
#include "support/command_driver.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace yeru {
namespace {

using yeru::testing::TempFolder;
using yeru::testing::TempHome;

Json call_line(const Json& id, std::string_view command, Json args = Json::object()) {
  return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

Json answer_of(const std::map<std::string, Json>& answers, const Json& id) {
  const auto found = answers.find(id.dump());
  return found == answers.end() ? Json() : found->second;
}

TEST(CommandDriver, AnswersEachCallOnItsOwnLine) {
  const auto answers = yeru::testing::run_command_driver_on_input(YERU_COMMAND_DRIVER,
                                                                  R"({"id":1,"cmd":"process_started_ms"})"
                                                                  "\n"
                                                                  R"({"id":"two","cmd":"no_such_command","args":{}})"
                                                                  "\n\n"
                                                                  R"(not json)"
                                                                  "\n"
                                                                  R"({"id":3})"
                                                                  "\n");
  // Answers come in the order they settle; each is found by its id.
  ASSERT_EQ(answers.size(), 4u);
  const Json started = answer_of(answers, 1);
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started.dump();
  EXPECT_GT(started["ok"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(answer_of(answers, "two"), Json::parse(R"({"id":"two","err":"command no_such_command not found"})"));
  // A line that is no call at all is answered as the page's bridge answers such a body.
  EXPECT_EQ(answer_of(answers, nullptr),
            Json::parse(R"({"id":null,"err":"the command bridge received a malformed call"})"));
  EXPECT_EQ(answer_of(answers, 3), Json::parse(R"({"id":3,"err":"the command bridge received a malformed call"})"));
}

// Each line is read by the bridge's own call reader, so what a page could never get through
// does not get through the driver either.
TEST(CommandDriver, ReadsEachCallAsThePagesBridgeDoes) {
  TempHome home;
  std::string deep_value = "1";
  for (int level = 0; level < 200; ++level) deep_value = "[" + deep_value + "]";
  const std::string lines =
      // a bookmark with two `page` keys
      R"({"id":1,"cmd":"pdf_add_bookmarks","args":{"path":"/nowhere/a.pdf","bookmarks":[{"title":"t","level":1,"page":1,"page":2}]}})"
      "\n"
      // an argument nested 200 levels deep
      R"({"id":2,"cmd":"read_text_file","args":{"path":)" + deep_value + "}}\n"
      // a name that is not a string
      R"({"id":3,"cmd":5,"args":{}})"
      "\n";
  const auto answers = yeru::testing::run_command_driver_on_input(YERU_COMMAND_DRIVER, lines);
  EXPECT_EQ(answer_of(answers, 1)["err"],
            "invalid argument `bookmarks` for command `pdf_add_bookmarks`: duplicate key `page`");
  EXPECT_EQ(answer_of(answers, 2)["err"], "the command bridge received a malformed call");
  EXPECT_EQ(answer_of(answers, 3)["err"], "the command bridge received a malformed call");
}

// Texts that only the program's inside knows: a state lookup, a C++ type (mangled or not), a
// library's exception, a call dropped unanswered, the dispatcher's own fallback.
bool is_internal_text(const std::string& text) {
  static const std::regex internal(
      R"(not managed|N[0-9]+yeru|yeru::|std::|nlohmann|json\.exception|basic_string|bad_[a-z_]+|_M_[a-z]|)"
      R"(what\(\)|ended without an answer|internal error in|driver:)");
  return std::regex_search(text, internal);
}

// Every command of the table is called once with no arguments and, where it needs some, once
// more with usable ones, on the program's own start-up: nothing answers an internal text.
TEST(CommandDriver, NoCommandAnswersAnInternalText) {
  TempHome home;
  TempFolder folder;
  const std::string note = folder.write("notes/a.md", "# A");
  std::vector<Json> calls;
  int id = 0;
  for (const auto& entry : shell::command_table()) calls.push_back(call_line(++id, entry.name));
  const std::vector<std::pair<std::string_view, Json>> with_arguments = {
      {"set_capture_shortcut", {{"shortcut", "Ctrl+Alt+K"}}},
      {"set_summon_shortcut", {{"shortcut", "Ctrl+Alt+Y"}}},
      {"set_window_background", {{"color", "#102030"}}},
      {"set_background_mode", {{"enabled", false}}},
      {"hold_close", {{"hold", false}}},
      {"set_diagnostics_enabled", {{"enabled", true}}},
      {"heartbeat", {{"context", "typing"}}},
      {"set_menu_shortcuts", {{"shortcuts", {{"file.new", "CmdOrCtrl+N"}}}}},
      {"read_text_file", {{"path", note}}},
      {"read_document", {{"path", note}}},
      {"file_identity", {{"path", note}}},
      {"stat_file", {{"path", note}}},
      {"list_dir", {{"path", folder / "notes"}}},
      {"scan_tree", {{"root", folder / "notes"}}},
      {"watch_workspace", {{"root", folder / "notes"}}},
      {"unwatch_workspace", {{"root", folder / "notes"}}},
      {"watch_aux_dir", {{"kind", "plugins"}, {"path", folder / "notes"}}},
      {"scan_workspace_text", {{"root", folder / "notes"}, {"paths", {"a.md"}}, {"source", "A"}}},
      {"plugin_net_declare", {{"pluginId", "p"}, {"patterns", {"https://example.com/*"}}}},
      {"tool_declare", {{"pluginId", "p"}, {"toolId", "t"}}},
      {"tool_policy", {{"pluginId", "p"}}},
  };
  for (const auto& [command, args] : with_arguments) calls.push_back(call_line(++id, command, args));

  const auto answers = yeru::testing::run_command_driver(YERU_COMMAND_DRIVER, calls);
  EXPECT_EQ(answers.size(), calls.size());
  for (const auto& call : calls) {
    const Json answer = answer_of(answers, call["id"]);
    const std::string text = answer.contains("err") ? answer["err"].get<std::string>() : answer.dump();
    EXPECT_FALSE(is_internal_text(text)) << call.dump() << " answered " << answer.dump();
  }
  // What the in-memory desktop stands in for answers as the program's would.
  for (const auto& call : calls) {
    const std::string command = call["cmd"];
    if (command == "set_capture_shortcut" || command == "set_summon_shortcut" || command == "save_window_state_now" ||
        command == "open_default_apps") {
      EXPECT_EQ(answer_of(answers, call["id"]), (Json{{"id", call["id"]}, {"ok", nullptr}})) << call.dump();
    }
  }
}

// The driver starts as the program does: the hidden main window of the descriptor, prepared by
// the setup hook (its page draws its own chrome) and followed by the window-state plugin;
// plugin commands pass through the bridge's grants.
TEST(CommandDriver, StartsAsTheProgramDoes) {
  TempHome home;
  const auto answers = yeru::testing::run_command_driver(
      YERU_COMMAND_DRIVER, {
                               call_line(1, "plugin:window|is_visible"),
                               call_line(2, "plugin:window|is_decorated"),
                               call_line(3, "plugin:window|inner_size"),
                               call_line(4, "save_window_state_now"),
                               call_line(5, "plugin:dialog|open"),
                               call_line(6, "plugin:window|set_size", {{"value", {{"Physical", {{"width", 9}, {"height", 9}}}}}}),
                           });
  EXPECT_EQ(answer_of(answers, 1), (Json{{"id", 1}, {"ok", false}}));
  EXPECT_EQ(answer_of(answers, 2), (Json{{"id", 2}, {"ok", false}}));
  EXPECT_EQ(answer_of(answers, 3), (Json{{"id", 3}, {"ok", {{"width", 1200}, {"height", 760}}}}));
  EXPECT_EQ(answer_of(answers, 4), (Json{{"id", 4}, {"ok", nullptr}}));
  EXPECT_EQ(answer_of(answers, 5)["err"], "Command plugin:dialog|open is not supported");
  // set_size is granted to the capture window only.
  EXPECT_EQ(answer_of(answers, 6)["err"], "Command plugin:window|set_size not allowed by ACL");
  const auto stored = parse_json([&] {
    std::ifstream in(std::string(std::getenv("XDG_DATA_HOME")) + "/com.yeru.editor/.window-state.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(stored) << "no window state was written";
  EXPECT_EQ((*stored)["main"]["width"], 1200);
  EXPECT_EQ((*stored)["main"]["height"], 760);
  EXPECT_FALSE(stored->contains("splash"));
}

}  // namespace
}  // namespace yeru
