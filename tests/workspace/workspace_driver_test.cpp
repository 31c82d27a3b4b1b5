// A few workspace commands through the real dispatcher and command table, as the page would
// call them.

#include "core/crypto.hpp"
#include "support/command_driver.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <set>

namespace yeru {
namespace {

using yeru::testing::TempFolder;

TEST(WorkspaceThroughTheDriver, FileCommandsRunWithTheirModesAndAnswers) {
  TempFolder folder;
  const std::string note = folder / "notes/today.md";
  // These four bytes are 你好 in GBK and are not valid UTF-8, so one file serves both the decoding
  // check of call 3 and the null in call 6.
  folder.write("notes/old.txt", "\xC4\xE3\xBA\xC3");
  // The dot folder is here to be left out: the scan in call 5 must not list anything below it.
  folder.write("notes/.hidden/secret.md", "x");
  auto call = [](int id, const char* command, Json args) { return Json{{"id", id}, {"cmd", command}, {"args", args}}; };
  // One line per call; the driver answers them as they settle, the async ones later.
  const auto answers = yeru::testing::run_command_driver(
      YERU_COMMAND_DRIVER,
      {
          call(1, "write_text_file", {{"path", note}, {"text", "# Today"}}),
          call(2, "read_file_bytes", {{"path", note}}),
          call(3, "read_document", {{"path", folder / "notes/old.txt"}}),
          call(4, "path_presence", {{"path", folder / "notes/none.md"}}),
          call(5, "scan_tree", {{"root", folder / "notes"}}),
          call(6, "read_text_many", {{"paths", {note, folder / "notes/old.txt"}}}),
          call(7, "pdf_probe", {{"placements", Json::array()}, {"title", "t"}}),
          call(8, "saf_available", Json::object()),
          call(9, "stat_file", {{"path", folder / "none"}}),
      });
  // Answers are looked up by id, since their order of arrival is not fixed. Calls 2, 5 and 6
  // expect the note that call 1 writes, so that write must land before they run.
  auto answer = [&](int id) {
    const auto found = answers.find(std::to_string(id));
    return found == answers.end() ? Json() : found->second;
  };
  EXPECT_EQ(answer(1), Json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(answer(2)["bytes"], base64_encode(Bytes{'#', ' ', 'T', 'o', 'd', 'a', 'y'}));
  EXPECT_EQ(answer(3)["ok"], Json::parse(R"({"text":"你好","encoding":"GBK"})"));
  EXPECT_EQ(answer(4)["ok"], "missing");
  // A set makes the check independent of the scan's order. The paths are relative to the scanned
  // root, not to the temporary folder.
  std::set<std::string> scanned;
  const Json tree = answer(5);
  for (const auto& entry : tree["ok"]) scanned.insert(entry["path"].get<std::string>());
  EXPECT_EQ(scanned, (std::set<std::string>{"today.md", "old.txt"}));
  // A file that cannot be read as text gives null in its own position, so the other results still
  // line up with the requested paths.
  EXPECT_EQ(answer(6)["ok"], Json::parse(R"(["# Today", null])"));
  EXPECT_EQ(answer(7)["err"], "pdf_probe is macOS-only");
  EXPECT_EQ(answer(8)["ok"], false);
  EXPECT_EQ(answer(9)["ok"], nullptr);
}

}  // namespace
}  // namespace yeru
