#pragma once
// Document information and a bookmark outline written into an existing PDF file, with the
// qpdf object model. The rewritten document goes to a new file beside the target and is
// renamed over it only once complete: qpdf reads its input lazily while writing, so the file
// being read is never written over.

#include "core/result.hpp"
#include "workspace/pdf/pdf_bookmark.hpp"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::workspace {

// The document information entries, all written as literal strings.
struct DocumentInfo {
  std::string creator;
  std::string producer;
  std::string author;
  std::string subject;
  std::string keywords;
};

// The program's own entries; `web_address` is the product's web site ("https://...").
DocumentInfo product_document_info(std::string_view web_address);

// Where one outline item goes under the level rules: the bookmark it shows, its target page
// (0-based) and its parent among the earlier placements (none: the outline root).
struct OutlinePlacement {
  std::size_t bookmark;
  std::size_t page_index;
  std::optional<std::size_t> parent;

  bool operator==(const OutlinePlacement&) const = default;
};

// Places the bookmarks of a document with `page_count` pages. A bookmark whose page does not
// exist gets no item, but still closes the deeper headings before it.
std::vector<OutlinePlacement> place_bookmarks(const std::vector<PdfBookmark>& bookmarks, std::size_t page_count);

// A title as a PDF text string: the bytes unchanged when all are ASCII, otherwise the
// UTF-16BE byte-order mark and the title in UTF-16BE.
std::string pdf_text_string(std::string_view utf8);

// Rewrites the PDF at `path` in place with the information entries and, when a bookmark
// lands on a page, the outline shown when the file opens. The file keeps its mode; a link
// at `path` stays a link to the rewritten file. Any thread; blocks on the file system.
Status write_pdf_outline(const std::string& path, const std::vector<PdfBookmark>& bookmarks,
                         const DocumentInfo& info);

// The same, with the document read from `source` and the result replacing `target` (created
// with `mode` when nothing is there yet; an existing file keeps its own mode).
Status write_pdf_outline_to(const std::string& source, const std::string& target, mode_t mode,
                            const std::vector<PdfBookmark>& bookmarks, const DocumentInfo& info);

}  // namespace yeru::workspace
