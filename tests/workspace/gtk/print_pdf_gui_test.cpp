// A note printed from a real WebKit page through the bridge and the dispatcher, checked
// with pdfinfo, pdftotext and qpdf.

#include "shell/dispatcher.hpp"

#include "framework/gtk/gui_harness.hpp"
#include "support/temp_folder.hpp"
#include "workspace/pdf/pdf_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace yeru::workspace {
namespace {

using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::outline_of;
using yeru::testing::pdf_info;
using yeru::testing::qpdf_json;
using yeru::testing::run_tool;
using yeru::testing::TempFolder;

// A note of three headings, each starting a 4-inch page, on a coloured background. The
// style is set from the script: the test pages' policy refuses inline style sheets.
std::string note_page() {
  return "<!doctype html><html><head><meta charset='utf-8'><title>note</title></head><body>"
         "<h1>Intro</h1><p>The first page of the note.</p>"
         "<h2>Details</h2><p>The second page.</p>"
         "<h1>Überblick</h1><p>The third page.</p>"
         "<script>"
         "document.body.style.margin = '0';"
         "document.body.style.background = '#ffeedd';"
         "document.querySelectorAll('h1, h2').forEach((h, i) => { if (i > 0) h.style.breakBefore = 'page'; });"
         "</script></body></html>";
}

Json invoke_in_page(GuiHarness& harness, const std::string& command, const Json& args) {
  return harness.page("main", "try { return {ok: await window.__YERU__.invoke(" + Json(command).dump() + ", " +
                                  args.dump() + ")}; } catch (e) { return {err: String(e)}; }");
}

TEST(PrintPdf, ANotePrintedFromARealPageGetsItsSizeInformationAndOutline) {
  TempFolder folder;
  const std::string path = folder / "note.pdf";
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", note_page()}}, .invoke_handler = &shell::dispatch_command});
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json answer = invoke_in_page(
        harness, "print_pdf",
        {{"path", path}, {"width", 4}, {"height", 4},
         {"bookmarks", Json::parse(R"([["Intro", 1, 1], ["Details", 2, 2], ["Überblick", 1, 3]])")}});
    EXPECT_EQ(answer, Json::parse(R"({"ok": null})"));
  });
  auto fields = pdf_info(path);
  EXPECT_EQ(fields["Pages"], "3");
  EXPECT_EQ(fields["Page size"], "288 x 288 pts");
  EXPECT_EQ(fields["Creator"], "Yeru");
  EXPECT_EQ(fields["Author"], "Yeru");
  EXPECT_EQ(fields["Keywords"], "Yeru, Markdown");
  EXPECT_EQ(outline_of(path), "Intro@1\n  Details@2\nÜberblick@3\n");
  // the headings are on the pages the outline points at
  for (const auto& [page, heading] : {std::pair{1, "Intro"}, {2, "Details"}, {3, "Überblick"}}) {
    const auto text = run_tool("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "' -");
    EXPECT_NE(text.output.find(heading), std::string::npos) << page << ": " << text.output;
  }
  // margins are none and the background is printed: the page's corner has the page's colour
  const auto pixel = run_tool("pdftoppm -r 10 -f 1 -l 1 -x 0 -y 0 -W 1 -H 1 '" + path + "' | tail -c 3 | od -An -tu1");
  EXPECT_NE(pixel.output.find("255 238 221"), std::string::npos) << pixel.output;
  const Json document = qpdf_json(path);
  EXPECT_EQ(document["qpdf"][1]["trailer"]["value"].count("/Info"), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(PrintPdf, APathInAMissingFolderFailsBeforeAnythingIsPrinted) {
  TempFolder folder;
  const std::string path = folder / "missing/note.pdf";
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", note_page()}}, .invoke_handler = &shell::dispatch_command});
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    const Json answer =
        invoke_in_page(harness, "print_pdf", {{"path", path}, {"width", 4}, {"height", 4}, {"bookmarks", Json::array()}});
    EXPECT_EQ(answer["err"], path + ": No such file or directory (os error 2)");
  });
}

}  // namespace
}  // namespace yeru::workspace
