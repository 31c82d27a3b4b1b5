// The commands of other platforms' features: argument checks first, then the fixed answer.

#include "workspace/other_platform_commands.hpp"

#include "support/command_harness.hpp"

#include <gtest/gtest.h>

namespace yeru::workspace {
namespace {

using yeru::testing::Caller;
using yeru::testing::CommandHarness;

// The harness gives an answer as one text, "ok " or "err " followed by the value or message, so
// the prefix is part of what is compared.
const std::string saf_text = "err SAF is only available on Android";
const std::string export_text = "err direct PDF export is only available on macOS";

TEST(SafDeviceProfile, FollowsTheProcessorCount) {
  // The rows sit on both sides of the step between two and three processors: scan workers go from
  // 2 to 4 and read workers from 2 to 3, and 16 processors raise neither further. A count of 0
  // gives the same profile as four cores, not zero workers.
  const struct {
    unsigned processors;
    const char* profile;
  } cases[] = {
      {2, R"({"lowRam":false,"cores":2,"memoryClassMb":256,"scanWorkers":2,"readWorkers":2})"},
      {3, R"({"lowRam":false,"cores":3,"memoryClassMb":256,"scanWorkers":4,"readWorkers":3})"},
      {16, R"({"lowRam":false,"cores":16,"memoryClassMb":256,"scanWorkers":4,"readWorkers":3})"},
      {0, R"({"lowRam":false,"cores":4,"memoryClassMb":256,"scanWorkers":4,"readWorkers":3})"},  // not reported
  };
  // The dumped text is compared, so the order of the keys counts as well as their values.
  for (const auto& c : cases) EXPECT_EQ(dump_json(saf_device_profile(c.processors)), c.profile) << c.processors;
}

// One table drives every command twice over: rows with good arguments must reach the fixed answer,
// and rows with one bad argument must name that argument instead. This shows that arguments are
// really read although the feature is absent.
TEST(OtherPlatformCommands, AnswerTheirFixedResultsAfterTheArgumentChecks) {
  CommandHarness harness;
  // The keyed form of a placement, with whole and fractional numbers mixed.
  const Json placement = Json::parse(R"({"x":0,"y":1.5,"width":100,"pageHeight":800,"expectsContent":true})");
  // Records are accepted as objects or as arrays in field order, and these arguments use both. The
  // second placement {0, 0, 10, 20, false} means x 0, y 0, width 10, pageHeight 20 and
  // expectsContent false; the bookmark ["Intro",1,0] is title, level and page. The origins are
  // left out here because they are optional, and rows add them where needed.
  const Json export_args = Json{{"path", "/tmp/out.pdf"},
                                {"placements", {placement, {0, 0, 10, 20, false}}},
                                {"links", Json::parse(R"([{"page":0,"rect":[0,0,1,1],"targetPage":2,"targetTop":3.5}])")},
                                {"bookmarks", Json::parse(R"([["Intro",1,0],{"title":"Two","level":2,"page":1}])")},
                                {"title", "Doc"}};
  // Takes the arguments by value, so each row changes its own copy and export_args stays valid for
  // the rows after it. Calls can be nested to set two keys, as the row with null originX and
  // originY 2.5 does.
  auto with = [](Json args, const char* key, Json value) {
    args[key] = std::move(value);
    return args;
  };
  // The numeric rows test the edges of each type: 18446744073709551615 is the largest u64 and
  // passes, while -1 and 1.5 are refused; 256 is one more than a u8 holds. Array records must have
  // the exact length, so a placement of four or six values fails where five pass.
  const struct {
    // Only labels a failure; it is not sent to the command.
    const char* what;
    CommandHarness::Handler handler;
    // Has to match the handler, because argument errors quote the command's name.
    const char* command;
    Json args;
    std::string answer;
  } cases[] = {
      // fixed answers
      {"saf_available ignores arguments", &saf_available_command, "saf_available", Json{{"treeUri", 1}}, "ok false"},
      {"saf_scan_tree", &saf_scan_tree_command, "saf_scan_tree", Json{{"treeUri", "content://x"}}, saf_text},
      {"saf_read_text_many", &saf_read_text_many_command, "saf_read_text_many", Json{{"treeUri", "t"}, {"paths", {"a"}}}, saf_text},
      {"saf_read_text_slice", &saf_read_text_slice_command, "saf_read_text_slice",
       Json{{"treeUri", "t"}, {"path", "a"}, {"maxChars", 18446744073709551615ULL}}, saf_text},
      {"saf_read_bytes", &saf_read_bytes_command, "saf_read_bytes", Json{{"treeUri", "t"}, {"path", "a"}}, saf_text},
      {"saf_stat", &saf_stat_command, "saf_stat", Json{{"treeUri", "t"}, {"path", "a"}}, saf_text},
      {"saf_write_text", &saf_write_text_command, "saf_write_text", Json{{"treeUri", "t"}, {"path", "a"}, {"text", ""}}, saf_text},
      {"saf_create_folder", &saf_create_folder_command, "saf_create_folder", Json{{"treeUri", "t"}, {"path", "a"}}, saf_text},
      {"saf_rename", &saf_rename_command, "saf_rename", Json{{"treeUri", "t"}, {"from", "a"}, {"to", "b"}}, saf_text},
      {"saf_remove", &saf_remove_command, "saf_remove", Json{{"treeUri", "t"}, {"path", "a"}}, saf_text},
      {"pdf_probe", &pdf_probe_command, "pdf_probe", Json{{"placements", {placement}}, {"title", "t"}},
       "err pdf_probe is macOS-only"},
      {"pdf_export_macos without origins", &pdf_export_macos_command, "pdf_export_macos", export_args, export_text},
      {"pdf_export_macos with null origins", &pdf_export_macos_command, "pdf_export_macos",
       with(with(export_args, "originX", nullptr), "originY", 2.5), export_text},
      {"print_document", &print_document_command, "print_document", Json::object(),
       "err printing is only available on macOS"},
      // argument errors come first
      {"maxChars missing", &saf_read_text_slice_command, "saf_read_text_slice", Json{{"treeUri", "t"}, {"path", "a"}},
       "err invalid argument `maxChars` for command `saf_read_text_slice`: missing required key"},
      {"maxChars -1", &saf_read_text_slice_command, "saf_read_text_slice",
       Json{{"treeUri", "t"}, {"path", "a"}, {"maxChars", -1}},
       "err invalid argument `maxChars` for command `saf_read_text_slice`: invalid value: integer `-1`, expected u64"},
      {"maxChars 1.5", &saf_read_text_slice_command, "saf_read_text_slice",
       Json{{"treeUri", "t"}, {"path", "a"}, {"maxChars", 1.5}},
       "err invalid argument `maxChars` for command `saf_read_text_slice`: invalid type: floating point `1.5`, expected u64"},
      {"treeUri is read first", &saf_rename_command, "saf_rename", Json{{"from", "a"}, {"to", "b"}},
       "err invalid argument `treeUri` for command `saf_rename`: missing required key"},
      {"originX as a string", &pdf_export_macos_command, "pdf_export_macos", with(export_args, "originX", "0"),
       "err invalid argument `originX` for command `pdf_export_macos`: invalid type: string \"0\", expected f64"},
      {"a rect of three numbers", &pdf_export_macos_command, "pdf_export_macos",
       with(export_args, "links", Json::parse(R"([[0,[0,0,1],2,3.5]])")),
       "err invalid argument `links` for command `pdf_export_macos`: element 0: field `rect`: invalid length 3, "
       "expected an array of 4 numbers"},
      {"a placement array of four values", &pdf_probe_command, "pdf_probe",
       Json{{"placements", {{0, 0, 10, 20}}}, {"title", "t"}},
       "err invalid argument `placements` for command `pdf_probe`: element 0: invalid length 4, expected record "
       "PagePlacement with 5 elements"},
      {"a placement array of six values", &pdf_probe_command, "pdf_probe",
       Json{{"placements", {{0, 0, 10, 20, false, 1}}}, {"title", "t"}},
       "err invalid argument `placements` for command `pdf_probe`: element 0: invalid length 6, expected record "
       "PagePlacement with 5 elements"},
      {"a bookmark level past u8", &pdf_export_macos_command, "pdf_export_macos",
       with(export_args, "bookmarks", Json::parse(R"([["t",256,0]])")),
       "err invalid argument `bookmarks` for command `pdf_export_macos`: element 0: field `level`: invalid value: "
       "integer `256`, expected u8"},
      {"a placement without expectsContent", &pdf_probe_command, "pdf_probe",
       Json{{"placements", Json::parse(R"([{"x":0,"y":0,"width":1,"pageHeight":1}])")}, {"title", "t"}},
       "err invalid argument `placements` for command `pdf_probe`: element 0: missing field `expectsContent` of record "
       "PagePlacement"},
  };
  // The whole message is compared, including the position of the bad element and its field, so a
  // change of wording in the argument reader shows up here.
  for (const auto& c : cases) EXPECT_EQ(harness.call(c.handler, c.command, c.args), c.answer) << c.what;

  // The window-injecting commands refuse calls that no window's page made.
  EXPECT_EQ(harness.call(&print_document_command, "print_document", Json::object(), Caller::no_page),
            "err invalid argument `window` for command `print_document`: the caller is not a window's webview");
  // The arguments are empty as well, yet the error names `window` and not the missing
  // `placements`: the caller is checked before the other arguments are read.
  EXPECT_EQ(harness.call(&pdf_probe_command, "pdf_probe", Json::object(), Caller::no_page),
            "err invalid argument `window` for command `pdf_probe`: the caller is not a window's webview");
}

}  // namespace
}  // namespace yeru::workspace
