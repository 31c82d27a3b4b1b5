#pragma once
// The PDF commands: document information and outline for an existing file (synchronous),
// and the calling window's page printed to a PDF file with both (asynchronous; answered
// when the print is over).

#include "framework/command_call.hpp"
#include "workspace/pdf/pdf_outline.hpp"

#include <chrono>

namespace yeru::workspace {

// The program's document information, with the product's web address of this build.
DocumentInfo program_document_info();

framework::CommandResult pdf_add_bookmarks_command(framework::CommandCall& call);
framework::CommandResult print_pdf_command(framework::CommandCall& call);
// print_pdf with a limit of the caller's choosing instead of 120 s (tests).
framework::CommandResult print_pdf_within(framework::CommandCall& call, std::chrono::milliseconds limit);

}  // namespace yeru::workspace
