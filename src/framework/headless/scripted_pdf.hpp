#pragma once
// The in-memory webview's print output: a small, valid PDF whose pages have the requested
// size, so that what follows a print (document information, outline) works on a real file.

#include "core/result.hpp"
#include "framework/webview.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace yeru::framework {

// A PDF file of the given object bodies ("1 0 obj" is the first), with its cross-reference
// table and a trailer whose /Root is object 1, plus `trailer_extra` entries.
std::string assemble_pdf(const std::vector<std::string>& objects, std::string_view trailer_extra = "");

// The document's bytes: `pages` pages (at least one) of the request's size, each showing
// its number.
std::string scripted_pdf(double width_inches, double height_inches, unsigned pages);

// Writes it at the request's path (created or replaced), as a print would.
Status write_scripted_pdf(const PdfPrintRequest& request, unsigned pages);

}  // namespace yeru::framework
