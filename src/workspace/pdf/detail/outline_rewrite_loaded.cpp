// The qpdf part in its module beside the executable (YERU_PDF_OUTLINE_MODULE), loaded by the
// first write: most starts of the desktop program never write an outline, and loading qpdf
// with the libraries it pulls in (libjpeg, gnutls and theirs) costs every start time and memory.

#include "workspace/pdf/detail/outline_rewrite.hpp"

#include "core/sibling_module.hpp"

namespace yeru::workspace::detail {

namespace {

using Entry = decltype(&yeru_rewrite_pdf_outline);

}  // namespace

Status rewrite_outline(const OutlineRewrite& rewrite) {
  // Loaded once per process (the first caller loads, any others wait for it) and never
  // unloaded. A load that failed answers every later write with the same error: the module
  // is built and installed with the program, so trying again would only fail again.
  static const auto writer = load_module_entry<Entry>(YERU_PDF_OUTLINE_MODULE, "yeru_rewrite_pdf_outline");
  if (!writer) return Error{writer.error()};
  return (*writer)(rewrite);
}

}  // namespace yeru::workspace::detail
