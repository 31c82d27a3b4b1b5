// The PDF commands as the dispatcher calls them: the outline of an existing file, and the
// print of the calling window's page on the in-memory desktop, whose webview writes a small
// PDF of the requested size (or holds, drops or fails the print as a test scripts it).

#include "workspace/pdf/pdf_commands.hpp"

#include "config/build_settings.hpp"
#include "workspace/pdf/pdf_print.hpp"

#include "pdf_files.hpp"
#include "support/command_driver.hpp"
#include "support/command_harness.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

namespace yeru::workspace {
namespace {

using namespace std::chrono_literals;
using framework::CommandCall;
using framework::HeadlessPrintMode;
using yeru::testing::Caller;
using yeru::testing::CommandHarness;
using yeru::testing::file_content;
using yeru::testing::outline_of;
using yeru::testing::pages_pdf;
using yeru::testing::names_in;
using yeru::testing::pdf_info;
using yeru::testing::TempFolder;

// The unary plus turns the captureless lambda into a plain function pointer, so it can be passed
// to the harness where other tests pass &print_pdf_command. The half-second limit keeps the test
// that waits it out short.
constexpr auto print_within_half_a_second = +[](CommandCall& call) { return print_pdf_within(call, 500ms); };


// googletest builds a new fixture object for each test, so every test starts with its own harness
// and its own empty folder. The folder is declared last and is therefore destroyed first, while
// the harness still exists.
class PdfCommands : public ::testing::Test {
 protected:
  // Tests script this webview before a call (page count, print mode, failures) and read the prints
  // it recorded afterwards.
  framework::HeadlessWebview& webview() { return *harness.fixture.main_window->headless_webview(); }
  // Sizes are in inches, and the defaults are an A4 sheet. The bookmarks go in as raw JSON, so a
  // test can pass a malformed list and see how the command decodes it.
  Json print_args(const std::string& path, double width = 8.27, double height = 11.69,
                  Json bookmarks = Json::array()) {
    return Json{{"path", path}, {"width", width}, {"height", height}, {"bookmarks", std::move(bookmarks)}};
  }

  CommandHarness harness;
  TempFolder folder;
};

TEST_F(PdfCommands, AddBookmarksTakesObjectsAndTriplesAndAnswersNull) {
  const std::string path = folder.write("doc.pdf", pages_pdf(2));
  // Both accepted forms stand in one list: an object, whose unknown key is ignored, and a title,
  // level, page triple.
  const Json bookmarks = Json::parse(R"([{"title": "One", "level": 1, "page": 1, "extra": true}, ["Two", 2, 2]])");
  EXPECT_EQ(harness.call(&pdf_add_bookmarks_command, "pdf_add_bookmarks", {{"path", path}, {"bookmarks", bookmarks}}),
            "ok null");
  EXPECT_EQ(outline_of(path), "One@1\n  Two@2\n");
  // The expected text is put together from the build settings, because the domain depends on how
  // the program was configured.
  EXPECT_EQ(pdf_info(path)["Producer"], "Yeru (https://" + std::string(config::build_settings().web_domain) + ")");
}

TEST_F(PdfCommands, BadBookmarksAreArgumentErrorsAndTheFileIsNotTouched) {
  const std::string path = folder.write("doc.pdf", pages_pdf(1));
  // All cases below use this one file, so a single comparison with this content at the end covers
  // every refused call.
  const std::string before = file_content(path);
  // Each message goes from the outside in: the argument, then the element's index, then the field.
  // Only the part after this prefix differs between the cases.
  const std::string prefix = "err invalid argument `bookmarks` for command `pdf_add_bookmarks`: ";
  const struct {
    const char* bookmarks;
    std::string error;
  } cases[] = {
      {R"({"title": "x"})", "invalid type: a map, expected a sequence"},
      {R"(["x"])", "element 0: invalid type: string \"x\", expected record PdfBookmark"},
      // a triple must be whole
      {R"([["x", 1]])", "element 0: invalid length 2, expected record PdfBookmark with 3 elements"},
      {R"([["x", 1, 1, 1]])", "element 0: invalid length 4, expected record PdfBookmark with 3 elements"},
      {R"([{"title": "x", "level": 1}])", "element 0: missing field `page` of record PdfBookmark"},
      {R"([{"title": 5, "level": 1, "page": 1}])", "element 0: field `title`: invalid type: integer `5`, expected a string"},
      // levels are unsigned 8-bit integers, pages unsigned 32-bit
      {R"([{"title": "x", "level": 256, "page": 1}])", "element 0: field `level`: invalid value: integer `256`, expected u8"},
      {R"([{"title": "x", "level": -1, "page": 1}])", "element 0: field `level`: invalid value: integer `-1`, expected u8"},
      {R"([{"title": "x", "level": 1.5, "page": 1}])", "element 0: field `level`: invalid type: floating point `1.5`, expected u8"},
      {R"([{"title": "x", "level": 1, "page": 4294967296}])", "element 0: field `page`: invalid value: integer `4294967296`, expected u32"},
      {R"([{"title": "x", "level": 1, "page": null}])", "element 0: field `page`: invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&pdf_add_bookmarks_command, "pdf_add_bookmarks",
                           {{"path", path}, {"bookmarks", Json::parse(c.bookmarks)}}),
              prefix + c.error)
        << c.bookmarks;
  }
  // Leaving the key out is an error of its own and is not read as an empty list, which would have
  // rewritten the file.
  EXPECT_EQ(harness.call(&pdf_add_bookmarks_command, "pdf_add_bookmarks", {{"path", path}}),
            "err invalid argument `bookmarks` for command `pdf_add_bookmarks`: missing required key");
  EXPECT_EQ(file_content(path), before);
}

TEST_F(PdfCommands, PrintWritesThePageSizeTheInformationAndTheOutline) {
  // Three pages are needed because the second bookmark points at page 3, and a bookmark past the
  // end gets no outline item.
  webview().set_print_pages(3);
  const std::string path = folder / "note.pdf";
  const Json bookmarks = Json::parse(R"([["Title", 1, 1], ["Part", 2, 3]])");
  EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", print_args(path, 8.27, 11.69, bookmarks)), "ok null");
  auto fields = pdf_info(path);
  EXPECT_EQ(fields["Pages"], "3");
  // A PDF point is 1/72 inch: 8.27 x 72 = 595.44 and 11.69 x 72 = 841.68.
  EXPECT_EQ(fields["Page size"], "595.44 x 841.68 pts (A4)");
  EXPECT_EQ(fields["Creator"], "Yeru");
  EXPECT_EQ(outline_of(path), "Title@1\n  Part@3\n");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"note.pdf"});
}

// Each side is clamped by itself: 0.5, 0 and -3 become 1 inch, 1e9 becomes 200 inches, and 8.5 x
// 11 passes through unchanged. The 200 inches are 14400 points.
TEST_F(PdfCommands, PageSizesAreAtLeastOneInchAndAtMostWhatAPdfHolds) {
  const struct {
    double width, height;
    double printed_width, printed_height;
  } cases[] = {
      {0.5, -3, 1, 1},
      {0, 1e9, 1, 200},
      {8.5, 11, 8.5, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", print_args(folder / "size.pdf", c.width, c.height)), "ok null");
    // Every call adds a record, so the last one belongs to the case just run. It holds the size
    // that reached the webview after clamping, and the exact comparison of doubles works because
    // no arithmetic rounds these values.
    const auto printed = webview().state().prints.back();
    EXPECT_EQ(printed.page_width, c.printed_width);
    EXPECT_EQ(printed.page_height, c.printed_height);
  }
  // The cases all print to the same path, so the file now shows the last one: 8.5 x 72 = 612 and
  // 11 x 72 = 792.
  EXPECT_EQ(pdf_info(folder / "size.pdf")["Page size"], "612 x 792 pts (letter)");
}

TEST_F(PdfCommands, AnEmptyOutlineStillRewritesTheInformationAndAnOlderFileIsReplaced) {
  const std::string path = folder.write("note.pdf", "an older file");
  ::chmod(path.c_str(), 0600);
  // With no bookmarks there is no outline to add, yet the Subject checked next shows that the
  // information was still written into the printed file.
  EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", print_args(path)), "ok null");
  EXPECT_EQ(pdf_info(path)["Subject"], "Created with Yeru");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The older file's permissions carry over to the print that replaces it, so a note readable by
  // its owner alone does not become readable by others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(PdfCommands, AFailedPrintIsAFailureEvenWithAnOlderFileThere) {
  const std::string path = folder.write("note.pdf", "an older file");
  // The scripted text must come back unchanged behind "err". The older file at the path must not
  // be taken for the output of this print.
  webview().failures().fail("print_to_pdf", "the page could not be printed: out of paper");
  EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", print_args(path)),
            "err the page could not be printed: out of paper");
  EXPECT_EQ(file_content(path), "an older file");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"note.pdf"});
}

// The rewrite behind both commands on a disk with no room for it: the system's text, the
// file as it was, and no temporary file left beside it.
TEST_F(PdfCommands, ARewriteOnAFullDiskFailsAndLeavesTheFileAsItWas) {
  const struct {
    const char* what;
    const char* command;
    CommandHarness::Handler handler;
    std::string old_content;
    std::size_t leave_free;  // after the disk was filled
  } cases[] = {
      // the outline of an existing document: no room at all
      {"pdf_add_bookmarks", "pdf_add_bookmarks", &pdf_add_bookmarks_command, pages_pdf(2), 0},
      // a print over an older file: room for the printed page, none for its rewrite
      {"print_pdf", "print_pdf", &print_pdf_command, "an older file", 4096},
  };
  // Each case gets a fresh 256 KiB disk, so what one case fills or leaves behind cannot affect the
  // next.
  for (const auto& c : cases) {
    yeru::testing::SmallDisk disk(yeru::testing::DiskKind::tmpfs, 256 * 1024);
    YERU_REQUIRE_DISK(disk);
    const std::string path = disk / "doc.pdf";
    ASSERT_TRUE(disk.write("doc.pdf", c.old_content)) << c.what;
    // The document is written before the disk is filled, so that only the command's own writes run
    // out of room.
    disk.fill(c.leave_free);
    const Json bookmarks = Json::parse(R"([["One", 1, 1]])");
    // The two commands take different arguments. The string_view makes this a comparison of text;
    // comparing the two const char pointers would compare addresses.
    const Json args = std::string_view(c.command) == "print_pdf" ? print_args(path, 8.27, 11.69, bookmarks)
                                                                 : Json{{"path", path}, {"bookmarks", bookmarks}};
    EXPECT_EQ(harness.call(c.handler, c.command, args), "err No space left on device (os error 28)") << c.what;
    // The comparison sits inside EXPECT_TRUE so that a failure prints the short message and not
    // the bytes of two PDF files.
    EXPECT_TRUE(file_content(path) == c.old_content) << c.what << ": the file was changed";
    EXPECT_EQ(disk.names(), std::vector<std::string>{"doc.pdf"}) << c.what;
  }
}

TEST_F(PdfCommands, APrintPastTheLimitTimesOutAndItsLateOutputIsDeleted) {
  const std::string path = folder.write("note.pdf", "an older file");
  // The order matters: the print is held, the call gives up after 500 ms, and only then is the
  // print let go, so its output arrives when nobody waits for it.
  webview().set_print_mode(HeadlessPrintMode::hold);
  EXPECT_EQ(harness.call(print_within_half_a_second, "print_pdf", print_args(path)), "err PDF print timed out");
  // The count of 1 shows that the print was still pending when the call answered. Without this
  // step no late output would exist, and the folder check below would prove nothing.
  EXPECT_EQ(webview().complete_held_prints(), 1u);
  EXPECT_EQ(file_content(path), "an older file");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"note.pdf"});
}

TEST_F(PdfCommands, APrintDroppedUnrunTimesOutAtOnce) {
  webview().set_print_mode(HeadlessPrintMode::discard);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", print_args(folder / "note.pdf")), "err PDF print timed out");
  // A dropped print can never finish, so the caller must hear of the drop itself. The steady clock
  // keeps the measurement free of changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(PdfCommands, NothingIsPrintedForBadArgumentsOrAPathThatCannotTakeAFile) {
  // The first two cases fail while arguments are decoded, the third because the caller has no page
  // to print, and the last two because of the path. The second case also lacks height and
  // bookmarks, but the error names the width.
  const struct {
    Json args;
    Caller caller;
    std::string answer;
  } cases[] = {
      {print_args(folder / "a.pdf", 8, 11, Json::parse(R"([{"title": "x", "level": 1}])")), Caller::main_window,
       "err invalid argument `bookmarks` for command `print_pdf`: element 0: missing field `page` of record PdfBookmark"},
      {Json{{"path", folder / "a.pdf"}, {"width", "wide"}}, Caller::main_window,
       "err invalid argument `width` for command `print_pdf`: invalid type: string \"wide\", expected f64"},
      {print_args(folder / "a.pdf"), Caller::no_page,
       "err invalid argument `window` for command `print_pdf`: the caller is not a window's webview"},
      {print_args(folder / "missing/a.pdf"), Caller::main_window,
       "err " + (folder / "missing/a.pdf") + ": No such file or directory (os error 2)"},
      {print_args("relative.pdf"), Caller::main_window, "err relative.pdf: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness.call(&print_pdf_command, "print_pdf", c.args, c.caller), c.answer);
  }
  // Checked once after all cases: every refusal came before the webview was asked to print.
  EXPECT_TRUE(webview().state().prints.empty());
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(PdfCommands, SeveralPrintsInFlightEachGetTheirOwnFile) {
  std::vector<std::thread> callers;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<std::string> answers(4);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them through the joins below.
    callers.emplace_back([&, i] {
      answers[i] = harness.call(&print_pdf_command, "print_pdf",
                                print_args(folder / ("n" + std::to_string(i) + ".pdf"), 2 + i, 3,
                                           Json::array({Json::array({"h", 1, 1})})));
    });
  }
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(answers[i], "ok null");
    // The widths differ so that a swapped output would show: caller 0 prints 2 inches, 144 points,
    // and caller 3 prints 5 inches, 360 points. The height is 3 x 72 = 216 for all.
    EXPECT_EQ(pdf_info(folder / ("n" + std::to_string(i) + ".pdf"))["Page size"],
              std::to_string(72 * (2 + i)) + " x 216 pts");
  }
}

TEST(PdfCommandsDriver, BothCommandsAnswerThroughTheDispatcher) {
  TempFolder folder;
  const std::string existing = folder.write("existing.pdf", pages_pdf(2));
  const std::string printed = folder / "printed.pdf";
  // Here the commands are reached by name in a separate driver program, with no handler pointer
  // passed. The answers are looked up by the request's id as text.
  const auto answers = yeru::testing::run_command_driver(YERU_COMMAND_DRIVER, {
      {{"id", 1}, {"cmd", "pdf_add_bookmarks"}, {"args", {{"path", existing}, {"bookmarks", Json::parse(R"([["Second", 1, 2]])")}}}},
      {{"id", 2}, {"cmd", "print_pdf"}, {"args", {{"path", printed}, {"width", 5}, {"height", 7}, {"bookmarks", Json::parse(R"([["First", 1, 1]])")}}}},
  });
  // The default tells a null result from no result: an answer without "ok" yields the string
  // "missing", which does not equal null, and the whole answer is printed.
  EXPECT_EQ(answers.at("1").value("ok", Json("missing")), nullptr) << answers.at("1");
  EXPECT_EQ(answers.at("2").value("ok", Json("missing")), nullptr) << answers.at("2");
  EXPECT_EQ(outline_of(existing), "Second@2\n");
  EXPECT_EQ(outline_of(printed), "First@1\n");
  // Whole JSON numbers are accepted for the sizes too: 5 x 72 = 360 and 7 x 72 = 504.
  EXPECT_EQ(pdf_info(printed)["Page size"], "360 x 504 pts");
}

}  // namespace
}  // namespace yeru::workspace
