// The qpdf part linked into the program: tests, benchmarks and the desktop drivers reach it this way.

#include "workspace/pdf/detail/outline_rewrite.hpp"

namespace yeru::workspace::detail {

Status rewrite_outline(const OutlineRewrite& rewrite) { return yeru_rewrite_pdf_outline(rewrite); }

}  // namespace yeru::workspace::detail
