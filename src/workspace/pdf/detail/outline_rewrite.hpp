#pragma once
// The part of the outline writer that works on the PDF object model (qpdf). A program reaches
// it one of two ways, chosen when it is linked: called directly (outline_rewrite_linked.cpp),
// or in a module beside the executable that the first write loads (outline_rewrite_loaded.cpp),
// so that the desktop program starts without mapping libqpdf and what it pulls in.

#include "core/result.hpp"
#include "workspace/pdf/pdf_outline.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace yeru::workspace::detail {

// One rewrite, as plain values: all that crosses into the module.
struct OutlineRewrite {
  const std::string& source;       // the document read
  const std::string& description;  // names the document in the reader's messages
  const std::string& target;       // the file replaced, its links already followed
  std::optional<mode_t> mode;      // of the rewritten file; none: the source's own
  const std::vector<PdfBookmark>& bookmarks;
  const DocumentInfo& info;
};

// Reads the source, writes the information and the outline, and replaces the target with the
// result, through the qpdf part as this program was linked to reach it. Any thread; blocks on
// the file system (and, the first time in a program that loads the module, on loading it).
Status rewrite_outline(const OutlineRewrite& rewrite);

}  // namespace yeru::workspace::detail

// The qpdf part's entry point: the module exports it under this name, and a program linked
// with the writer calls it directly. No exception leaves it.
extern "C" yeru::Status yeru_rewrite_pdf_outline(const yeru::workspace::detail::OutlineRewrite& rewrite);
