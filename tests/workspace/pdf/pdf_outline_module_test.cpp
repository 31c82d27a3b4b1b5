// The outline writer reached as the program reaches it: its qpdf part is a module beside the
// executable, loaded by the first write, so that a start maps no libqpdf.

#include "workspace/pdf/pdf_outline.hpp"

#include "pdf_files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace yeru::workspace {
namespace {

using yeru::testing::file_content;
using yeru::testing::names_in;
using yeru::testing::outline_of;
using yeru::testing::pages_pdf;
using yeru::testing::pdf_info;
using yeru::testing::quoted;
using yeru::testing::run_tool;
using yeru::testing::TempFolder;

const DocumentInfo info = product_document_info("https://yeru.example");

// Set in the copy of this executable that runs without the module beside it.
constexpr const char* module_absent_variable = "YERU_TEST_PDF_MODULE_ABSENT";

bool qpdf_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libqpdf") != std::string::npos;
}

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(PdfOutlineModule, NothingOfQpdfIsMappedBeforeTheFirstWriteWhichLoadsItAndWrites) {
  ASSERT_EQ(std::getenv(module_absent_variable), nullptr) << "only the copy without the module sets it";
  EXPECT_FALSE(qpdf_mapped()) << "libqpdf is mapped before any outline was written";

  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(3));
  const auto written = write_pdf_outline(path, {{"A", 1, 1}, {"A.1", 2, 2}, {"Überblick", 1, 3}}, info);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(outline_of(path), "A@1\n  A.1@2\nÜberblick@3\n");
  EXPECT_EQ(pdf_info(path)["Producer"], "Yeru (https://yeru.example)");
  EXPECT_TRUE(qpdf_mapped());

  // Later calls reach the module already loaded: a new target gets the mode asked for, and the
  // reader's refusal of a file that is no PDF comes back as it does when linked.
  const std::string target = folder / "copy.pdf";
  ASSERT_TRUE(write_pdf_outline_to(path, target, 0600, {{"B", 1, 2}}, info).ok());
  EXPECT_EQ(outline_of(target), "B@2\n");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string text = folder.write("notes.pdf", "# Notes\n");
  const auto refused = write_pdf_outline(text, {{"A", 1, 1}}, info);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind(text + ": ", 0), 0u) << refused.error();
  EXPECT_EQ(file_content(text), "# Notes\n");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"copy.pdf", "doc.pdf", "notes.pdf"}));
}

// Runs in a copy of this executable in a folder without the module: each write answers an
// error that names the module and says why it could not be loaded, the file stays as it
// was, and the process goes on.
TEST(PdfOutlineModule, WithoutTheModuleEveryWriteAnswersWhyAndTheProcessGoesOn) {
  if (std::getenv(module_absent_variable) == nullptr) {
    TempFolder elsewhere;
    const auto copy = elsewhere.path() / own_executable().filename();
    std::filesystem::copy_file(own_executable(), copy);
    const std::string this_test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto run = run_tool(std::string(module_absent_variable) + "=1 timeout 60 " + quoted(copy.string()) +
                              " --gtest_filter=PdfOutlineModule." + this_test);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    return;
  }
  const auto module = own_executable().parent_path() / YERU_PDF_OUTLINE_MODULE;
  ASSERT_FALSE(std::filesystem::exists(module)) << module;

  TempFolder folder;
  const std::string path = folder.write("doc.pdf", pages_pdf(1));
  const std::string before = file_content(path);
  // The second call answers the same: the failed load is kept for the life of the process.
  for (int call = 0; call < 2; ++call) {
    const auto written = write_pdf_outline(path, {{"A", 1, 1}}, info);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find(module.string()), std::string::npos) << written.error();
    EXPECT_NE(written.error().find("cannot open shared object file"), std::string::npos) << written.error();
  }
  EXPECT_FALSE(write_pdf_outline_to(path, folder / "copy.pdf", 0644, {}, info).ok());
  EXPECT_EQ(file_content(path), before);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"doc.pdf"});
  EXPECT_FALSE(qpdf_mapped());
}

}  // namespace
}  // namespace yeru::workspace
