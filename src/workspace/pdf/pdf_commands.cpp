/*
 * Reads the arguments of the PDF commands and passes them on with the same document information.
 * Adding bookmarks finishes the rewrite before it returns, while printing only starts a job whose
 * answer comes later. In both, the first step that fails ends the command with its error.
 */
#include "workspace/pdf/pdf_commands.hpp"

#include "config/build_settings.hpp"
#include "workspace/pdf/pdf_print.hpp"

#include <string>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

DocumentInfo program_document_info() {
  return product_document_info("https://" + std::string(config::build_settings().web_domain));
}

CommandResult pdf_add_bookmarks_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  const auto bookmarks = TRY(read_bookmarks_arg(call));
  TRY(write_pdf_outline(path, bookmarks, program_document_info()));
  return nullptr;
}

CommandResult print_pdf_command(CommandCall& call) { return print_pdf_within(call, print_time_limit); }

CommandResult print_pdf_within(CommandCall& call, std::chrono::milliseconds limit) {
  // The print needs the calling window's page; anything else is refused before the arguments.
  TRY(call.calling_window());
  PdfPrintJob job;
  job.path = TRY(call.require<std::string>("path"));
  job.width = TRY(call.require<double>("width"));
  job.height = TRY(call.require<double>("height"));
  job.bookmarks = TRY(read_bookmarks_arg(call));
  job.info = program_document_info();
  // The job is moved away here, so every field must be set before this call. The resolver goes
  // along because this function returns before the print is over.
  TRY(start_pdf_print(call.app, *call.webview, std::move(job), call.resolver, limit));
  return framework::AnswerLater{};
}

}  // namespace yeru::workspace
