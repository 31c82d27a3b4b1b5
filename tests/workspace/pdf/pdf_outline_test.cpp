// Document information and outlines written into PDF files, read back by qpdf and pdfinfo.

#include "workspace/pdf/pdf_outline.hpp"

#include "pdf_files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace yeru::workspace {
namespace {

using yeru::testing::file_content;
using yeru::testing::json_object;
using yeru::testing::json_trailer;
using yeru::testing::outline_of;
using yeru::testing::pages_pdf;
using yeru::testing::assemble_pdf;
using yeru::testing::names_in;
using yeru::testing::pdf_info;
using yeru::testing::qpdf_json;
using yeru::testing::TempFolder;

// Shared by the tests here and never changed. The address passed in comes back in parentheses in
// the Producer entry.
const DocumentInfo info = product_document_info("https://yeru.example");

// Nothing is checked or clamped here, so tests can pass level 0 or 9 and pages that do not exist
// straight to the writer. Pages count from 1.
PdfBookmark mark(std::string title, std::uint8_t level, std::uint32_t page) { return {std::move(title), level, page}; }


struct OutlineCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ from the other cases.
  const char* name;
  std::vector<PdfBookmark> bookmarks;
  const char* outline;  // "title@page" lines, indented two spaces per level
};

class OutlineLevels : public ::testing::TestWithParam<OutlineCase> {};

// Every case runs on a fresh document of three pages, which is why pages 4 and 99 in the cases
// below count as missing.
TEST_P(OutlineLevels, NestAsTheHeadingsDo) {
  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(3));
  ASSERT_TRUE(write_pdf_outline(path, GetParam().bookmarks, info).ok());
  EXPECT_EQ(outline_of(path), GetParam().outline);
}

// The expected indentation shows depth in the tree, not the heading's level: B at level 3 directly
// under A is indented once. In "clamped", A and B at level 2 have nothing above them and stay at
// the top, D's 0 becomes 1, and E's 9 becomes 6 and nests under D. In "skipped_closes" the missing
// level 2 heading closes B, so C at level 3 hangs under A and not under B.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutlineLevels,
    ::testing::Values(
        // a deeper heading nests; a shallower one closes it and becomes the next sibling
        OutlineCase{"one_three_two", {mark("A", 1, 1), mark("B", 3, 2), mark("C", 2, 3)}, "A@1\n  B@2\n  C@3\n"},
        // equal levels are siblings; 0 counts as 1 and 9 as 6
        OutlineCase{"clamped",
                    {mark("A", 2, 1), mark("B", 2, 1), mark("C", 1, 2), mark("D", 0, 2), mark("E", 9, 3)},
                    "A@1\nB@1\nC@2\nD@2\n  E@3\n"},
        // a skipped heading still closes the one before it
        OutlineCase{"skipped_closes",
                    {mark("A", 1, 1), mark("B", 2, 2), mark("gone", 2, 99), mark("C", 3, 3)},
                    "A@1\n  B@2\n  C@3\n"},
        OutlineCase{"skipped_parent", {mark("A", 1, 1), mark("gone", 2, 0), mark("C", 3, 2)}, "A@1\n  C@2\n"},
        // page 0 and pages past the end get no item
        OutlineCase{"missing_pages", {mark("zero", 1, 0), mark("A", 1, 3), mark("past", 1, 4)}, "A@3\n"}),
    [](const auto& info_) { return std::string(info_.param.name); });

TEST(PdfOutline, ItemsJumpToTheirPageFittedAndTheFileOpensWithTheOutline) {
  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(2));
  // The tree is A with A.1 below it, A.1.1 below that, and B beside A. The counts checked further
  // down follow from this shape.
  ASSERT_TRUE(write_pdf_outline(path, {mark("A", 1, 1), mark("A.1", 2, 2), mark("A.1.1", 3, 2), mark("B", 1, 2)}, info).ok());
  const Json document = qpdf_json(path);
  // The raw objects are followed by reference as a reader would do it: trailer, catalog, outline
  // root, items. This shows entries that the plain title and page listing leaves out.
  const Json catalog = json_object(document, json_trailer(document)["/Root"]);
  // This entry asks a viewer to show the outline panel when it opens the file.
  EXPECT_EQ(catalog["/PageMode"], "/UseOutlines");
  const Json root = json_object(document, catalog["/Outlines"]);
  EXPECT_EQ(root["/Type"], "/Outlines");
  // Every item is open: a count is the number of items visible below, all of them.
  EXPECT_EQ(root["/Count"], 4);
  const Json first = json_object(document, root["/First"]);
  // The "u:" is how qpdf's JSON marks a text string; it is not part of the title.
  EXPECT_EQ(first["/Title"], "u:A");
  // Counts take in all open descendants, not just direct children: A has A.1 and A.1.1 below it,
  // so 2, while A.1 has only A.1.1, so 1.
  EXPECT_EQ(first["/Count"], 2);
  // No style flags and the colour black: the title is neither bold nor italic.
  EXPECT_EQ(first["/F"], 0);
  EXPECT_EQ(first["/C"], Json::parse("[0, 0, 0]"));
  EXPECT_EQ(json_object(document, first["/Next"])["/Title"], "u:B");
  EXPECT_EQ(json_object(document, first["/First"])["/Count"], 1);
  const Json action = json_object(document, first["/A"]);
  EXPECT_EQ(action["/S"], "/GoTo");
  const Json first_page = document["pages"][0]["object"];
  // The destination names the page object itself, not a page number, and /Fit scales the whole
  // page into the window.
  EXPECT_EQ(action["/D"], Json::array({first_page, "/Fit"}));
}

TEST(PdfOutline, TitlesAreAsciiAsTheyAreAndOtherwiseUtf16WithItsMark) {
  EXPECT_EQ(pdf_text_string("Intro (1)"), "Intro (1)");
  // The explicit length is needed because the text holds a zero byte, at which a plain C string
  // would end. U+00E9 becomes 00 E9 after the byte order mark FE FF.
  EXPECT_EQ(pdf_text_string("é"), std::string("\xFE\xFF\x00\xE9", 4));
  EXPECT_EQ(pdf_text_string("标题"), std::string("\xFE\xFF\x68\x07\x98\x98", 6));
  // beyond the basic plane: a surrogate pair
  EXPECT_EQ(pdf_text_string("😀"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));

  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(1));
  ASSERT_TRUE(write_pdf_outline(path, {mark("第一章 Überblick", 1, 1)}, info).ok());
  // The title goes through the file and back, which shows that qpdf decodes the encoding to the
  // same text.
  EXPECT_EQ(outline_of(path), "第一章 Überblick@1\n");
}

TEST(PdfOutline, InformationIsTheProgramsKeepingOtherEntries) {
  TempFolder folder;
  // A document whose information has a title of its own and another creator.
  const std::string path = folder.write(
      "doc.pdf", assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
                                   "<< /Title (Travel notes) /Creator (Someone else) >>"},
                                  "/Info 4 0 R"));
  // The bookmark list is empty, so the changes checked below come from the information alone.
  ASSERT_TRUE(write_pdf_outline(path, {}, info).ok());
  auto fields = pdf_info(path);
  // The program has no title of its own to set, so the document's stays, while the existing
  // Creator is overwritten. A missing key would read as an empty string from the map and fail the
  // comparison.
  EXPECT_EQ(fields["Title"], "Travel notes");
  EXPECT_EQ(fields["Creator"], "Yeru");
  EXPECT_EQ(fields["Producer"], "Yeru (https://yeru.example)");
  EXPECT_EQ(fields["Author"], "Yeru");
  EXPECT_EQ(fields["Subject"], "Created with Yeru");
  EXPECT_EQ(fields["Keywords"], "Yeru, Markdown");
  EXPECT_EQ(fields["Page size"], "200 x 300 pts");
}

TEST(PdfOutline, WithoutInformationOrWithAnInlineOneExactlyTheFiveEntriesAreWritten) {
  // The first trailer has no information at all; the second holds the dictionary directly in the
  // trailer and not as a reference to an object.
  for (const std::string trailer : {"", "/Info << /Title (inline) >>"}) {
    TempFolder folder;
    const std::string path = folder.write(
        "doc.pdf", assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
                                    trailer));
    ASSERT_TRUE(write_pdf_outline(path, {mark("no pages", 1, 1)}, info).ok()) << trailer;
    const Json document = qpdf_json(path);
    // Looking the entry up by reference works only if the information was written as an object of
    // its own, in both cases.
    Json entries = json_object(document, json_trailer(document)["/Info"]);
    // Creator, Producer, Author, Subject and Keywords make five. A sixth entry would mean that the
    // inline title had been carried over.
    EXPECT_EQ(entries.size(), 5u) << entries.dump();
    EXPECT_EQ(entries["/Subject"], "u:Created with Yeru");
    // no page to point at: no outline
    EXPECT_EQ(json_object(document, json_trailer(document)["/Root"]).count("/Outlines"), 0u);
  }
}

TEST(PdfOutline, EmptyOrAllSkippedBookmarksKeepTheOutlineThereAndANewOneReplacesIt) {
  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(2));
  // Gives the document the outline that the next two writes must leave in place.
  ASSERT_TRUE(write_pdf_outline(path, {mark("Old", 1, 2)}, info).ok());
  ASSERT_TRUE(write_pdf_outline(path, {}, info).ok());
  EXPECT_EQ(outline_of(path), "Old@2\n");
  // Page 3 of a two-page document is skipped, which leaves nothing to write. The call still
  // succeeds and acts like the one with an empty list.
  ASSERT_TRUE(write_pdf_outline(path, {mark("past the end", 1, 3)}, info).ok());
  EXPECT_EQ(outline_of(path), "Old@2\n");
  EXPECT_EQ(pdf_info(path)["Creator"], "Yeru");
  ASSERT_TRUE(write_pdf_outline(path, {mark("New", 1, 1)}, info).ok());
  // The new outline takes the place of the old one; had it been appended, "Old@2" would still be
  // listed.
  EXPECT_EQ(outline_of(path), "New@1\n");
}

TEST(PdfOutline, TheFileKeepsItsModeALinkStaysALinkAndNoTemporaryFileRemains) {
  TempFolder folder;
  const std::string real = folder.write("real.pdf", pages_pdf(1));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = folder / "link.pdf";
  // The link's target is relative, so it is resolved from the link's own folder.
  std::filesystem::create_symlink("real.pdf", link);
  ASSERT_TRUE(write_pdf_outline(link, {mark("A", 1, 1)}, info).ok());
  // Replacing the path as given would turn the link into a regular file and leave real.pdf without
  // the outline. The new content has to land on the file the link points to.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(outline_of(real), "A@1\n");
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  // The mask also covers the set-user, set-group and sticky bits, so none of them may appear
  // through the rewrite.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"link.pdf", "real.pdf"}));
}

TEST(PdfOutline, ALargeOutlineOnManyPages) {
  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(300));
  std::vector<PdfBookmark> bookmarks;
  // Levels run 1, 2, 3 and each group of three shares a page: h0 to h2 are on page 1, and h899 has
  // level 1 + 899 % 3 = 3 on page 1 + 899 / 3 = 300.
  for (std::uint32_t i = 0; i < 900; ++i) bookmarks.push_back(mark("h" + std::to_string(i), 1 + i % 3, 1 + i / 3));
  ASSERT_TRUE(write_pdf_outline(path, bookmarks, info).ok());
  const Json outlines = qpdf_json(path)["outlines"];
  ASSERT_EQ(outlines.size(), 300u);
  EXPECT_EQ(outlines[299]["destpageposfrom1"], 300);
  // The last top-level item is h897, its child h898 and that one's child h899, so the nesting held
  // up to the final bookmark.
  EXPECT_EQ(outlines[299]["kids"][0]["kids"][0]["title"], "h899");
}

// ---- files that are not usable PDFs: the reader's error, and the file stays as it was ----

struct HostileCase {
  const char* name;
  // Kept as a string so that the file can be compared byte for byte after the refusal.
  std::string content;
  const char* error_part;
};

// The first half keeps the PDF header but loses the end of the file, where a reader starts looking
// for the cross-reference table.
std::string truncated_pdf() {
  const std::string whole = pages_pdf(4);
  return whole.substr(0, whole.size() / 2);
}

class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, AreRefusedAndLeftUntouched) {
  TempFolder folder;
  const std::string path = folder.write("doc.pdf", GetParam().content);
  const auto written = write_pdf_outline(path, {mark("A", 1, 1)}, info);
  ASSERT_FALSE(written.ok());
  // Only the file's name is looked for, since the rest of the message is the reader's own wording.
  EXPECT_NE(written.error().find(GetParam().error_part), std::string::npos) << written.error();
  EXPECT_EQ(file_content(path), GetParam().content);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"doc.pdf"});
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles,
                         ::testing::Values(
                             // a text file named .pdf
                             HostileCase{"text", "# Notes\n\nnot a PDF at all\n", "doc.pdf"},
                             // cut off halfway: no cross-reference table, no trailer
                             HostileCase{"truncated", truncated_pdf(), "doc.pdf"},
                             // empty
                             HostileCase{"empty", "", "doc.pdf"}),
                         [](const auto& info_) { return std::string(info_.param.name); });

TEST(PdfOutline, AnEncryptedFileIsRefusedWithoutItsPasswordAndRewrittenEncryptedWithAnEmptyOne) {
  TempFolder folder;
  const std::string plain = folder.write("plain.pdf", pages_pdf(2));
  const std::string locked = folder / "locked.pdf";
  const std::string open = folder / "open.pdf";
  // The arguments are the user password, the owner password and the key length in bits. This file
  // needs its user password to open, while the next one has an empty user password and opens
  // without asking.
  ASSERT_EQ(yeru::testing::run_tool("qpdf --encrypt secret owner 256 -- '" + plain + "' '" + locked + "'").status, 0);
  ASSERT_EQ(yeru::testing::run_tool("qpdf --encrypt '' owner 256 -- '" + plain + "' '" + open + "'").status, 0);

  const std::string before = file_content(locked);
  const auto refused = write_pdf_outline(locked, {mark("A", 1, 1)}, info);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("password"), std::string::npos) << refused.error();
  EXPECT_EQ(file_content(locked), before);

  ASSERT_TRUE(write_pdf_outline(open, {mark("Über", 1, 2)}, info).ok());
  // pdfinfo adds details such as the permissions after the "yes", so only the first three
  // characters are compared.
  EXPECT_EQ(pdf_info(open)["Encrypted"].substr(0, 3), "yes");
  EXPECT_EQ(pdf_info(open)["Creator"], "Yeru");
  // The rewrite kept the empty user password, since qpdf reads the file here without being given
  // one.
  EXPECT_EQ(outline_of(open), "Über@2\n");
}

TEST(PdfOutline, ADocumentWrittenElsewhereIsNamedByItsTargetAndAFailureLeavesTheTargetAlone) {
  TempFolder folder;
  const std::string source = folder.write(".print-output", "what a broken print left");
  const std::string target = folder.write("note.pdf", "an older file");
  const auto written = write_pdf_outline_to(source, target, 0644, {}, info);
  ASSERT_FALSE(written.ok());
  // rfind from position 0 is a test for a prefix. The message must start with the target, the path
  // the user knows, although the unreadable content is in the source.
  EXPECT_EQ(written.error().rfind(target + ": ", 0), 0u) << written.error();
  EXPECT_EQ(file_content(target), "an older file");
}

TEST(PdfOutline, PathsThatCannotBeReadAnswerTheSystemsText) {
  TempFolder folder;
  // Opening a FIFO for reading normally blocks until a writer appears, so a writer that did not
  // guard against it would hang this test.
  ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
  folder.make_dir("folder.pdf");
  struct Case {
    std::string path;
    std::string error;
  };
  // The last path is built with an explicit length of 8 to keep its zero byte. Handed to the
  // system as a C string it would end early and name "/a", a different file.
  const Case cases[] = {
      {folder / "missing.pdf", "IO error: No such file or directory (os error 2)"},
      {folder / "folder.pdf", "IO error: Is a directory (os error 21)"},
      // a FIFO is refused without waiting for a writer
      {folder / "pipe.pdf", "IO error: Invalid argument (os error 22)"},
      {std::string("/a\0b.pdf", 8), "IO error: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const auto written = write_pdf_outline(c.path, {}, info);
    ASSERT_FALSE(written.ok()) << c.path;
    // The whole text is compared: when the file cannot be read, the message is the system's and
    // carries no path, unlike the errors for content that is no PDF.
    EXPECT_EQ(written.error(), c.error);
  }
}

}  // namespace
}  // namespace yeru::workspace
