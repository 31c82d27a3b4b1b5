// Command-line front of the outline writer, for bench/pdf_outline_vs_qpdf.sh:
//   pdf_outline_cli make PAGES OUT.pdf          writes a document of PAGES letter pages
//   pdf_outline_cli outline BOOKMARKS IN OUT    writes IN with BOOKMARKS headings into OUT
//   pdf_outline_cli timed BOOKMARKS IN OUT      the same, and prints the write's milliseconds
// pdf_outline_cli_loaded is the same program reaching the writer's qpdf part as the desktop
// program does, through its module loaded by the first write (bench/pdf_outline_module.sh).
// The headings cycle through levels 1 to 3 and spread evenly over the pages.

#include "framework/headless/scripted_pdf.hpp"
#include "workspace/pdf/pdf_outline.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace yeru;

namespace {

int usage() {
  std::fputs("usage: pdf_outline_cli make PAGES OUT | outline|timed BOOKMARKS IN OUT\n", stderr);
  return 2;
}

std::vector<workspace::PdfBookmark> headings(unsigned count, unsigned pages) {
  std::vector<workspace::PdfBookmark> bookmarks;
  bookmarks.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const auto page = static_cast<std::uint32_t>(1 + static_cast<unsigned long long>(i) * pages / count);
    bookmarks.push_back({"Heading " + std::to_string(i) + " – Überschrift", static_cast<std::uint8_t>(1 + i % 3), page});
  }
  return bookmarks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string verb = argv[1];
  if (verb == "make" && argc == 4) {
    std::ofstream(argv[3], std::ios::binary) << framework::scripted_pdf(8.5, 11, static_cast<unsigned>(std::stoul(argv[2])));
    return 0;
  }
  if ((verb != "outline" && verb != "timed") || argc != 5) return usage();
  const auto bookmarks = headings(static_cast<unsigned>(std::stoul(argv[2])), 2000);
  const auto started = std::chrono::steady_clock::now();
  const Status written = workspace::write_pdf_outline_to(argv[3], argv[4], 0644, bookmarks,
                                                         workspace::product_document_info("https://yeru.app"));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  if (verb == "timed") std::printf("%.3f\n", took.count());
  return 0;
}
