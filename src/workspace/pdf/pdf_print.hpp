#pragma once
// A print of the calling window's page into a PDF file, then the document information and
// outline. The webview prints on the main thread; the call waits for the outcome without
// holding a thread and is answered when the file is complete, when the print fails, or when
// the limit passes first. The print goes to a new file beside the target, which replaces
// the target only when everything succeeded: a failed print never leaves an older file at
// the path looking like a fresh one, and a print that completes after the limit is deleted.

#include "framework/command_call.hpp"
#include "framework/webview.hpp"
#include "workspace/pdf/pdf_outline.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::workspace {

inline constexpr std::string_view print_timed_out_text = "PDF print timed out";
inline constexpr std::chrono::milliseconds print_time_limit = std::chrono::seconds(120);

struct PdfPrintJob {
  std::string path;
  double width = 0;   // inches, as sent
  double height = 0;
  std::vector<PdfBookmark> bookmarks;
  DocumentInfo info;
};

// Starts the print and answers through `resolver` once it is over. Fails at once (and
// writes nothing) when no print file can be made beside the target or the webview cannot
// take the work. Any thread but main.
Status start_pdf_print(const framework::App& app, framework::Webview& webview, PdfPrintJob job,
                       const Resolver& resolver, std::chrono::milliseconds limit);

}  // namespace yeru::workspace
