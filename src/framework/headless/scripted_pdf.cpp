/*
 * Builds a small PDF in memory and writes it to disk. The object bodies are made first, then
 * numbered by their place in the list and followed by a cross-reference table of their byte
 * offsets. References inside the bodies are written as fixed numbers, so an object inserted among
 * them shifts every later reference.
 */
#include "framework/headless/scripted_pdf.hpp"

#include <cstdio>
#include <fstream>
#include <vector>

namespace yeru::framework {

namespace {

std::string points(double inches) {
  char text[32];
  // PDF lengths are in points, 72 to the inch: 8.5 inches becomes "612.00".
  std::snprintf(text, sizeof text, "%.2f", inches * 72.0);
  return text;
}

}  // namespace

std::string scripted_pdf(double width_inches, double height_inches, unsigned pages) {
  if (pages == 0) pages = 1;
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  std::vector<std::string> objects;
  std::string kids;
  // Each page takes two numbers from 4 on, the page and then its content: three pages give "4 0 R
  // 6 0 R 8 0 R ", with contents 5, 7 and 9.
  for (unsigned i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (unsigned i = 0; i < pages; ++i) {
    const std::string content = "BT /F1 12 Tf 10 10 Td (" + std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points(width_inches) + " " +
                      points(height_inches) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>");
    // The length counts the content alone, without the line break before "endstream": 31 bytes for
    // page 1.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return assemble_pdf(objects);
}

std::string assemble_pdf(const std::vector<std::string>& objects, std::string_view trailer_extra) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at its "N 0 obj" line; the first is 9, the
    // length of the header.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    // Entries must be exactly 20 bytes, because readers find them by multiplying; the space before
    // the line break belongs to that width.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + std::string(trailer_extra) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

Status write_scripted_pdf(const PdfPrintRequest& request, unsigned pages) {
  std::ofstream out(request.path, std::ios::binary | std::ios::trunc);
  out << scripted_pdf(request.page_width, request.page_height, pages);
  out.close();
  // Tested after close, which flushes, so a failed open and a failed late write both end up here.
  if (!out) return Error{"the page could not be printed: " + request.path + " cannot be written"};
  return ok_status();
}

}  // namespace yeru::framework
