/*
 * Reads a text search request from a command call and runs it as a blocking job. Bad arguments
 * fail the call at once; later outcomes, pattern errors included, go through the resolver.
 */
#include "workspace/search/text_search_command.hpp"

#include "workspace/search/text_search.hpp"

#include <exception>
#include <utility>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

namespace {

Result<TextSearchRequest> read_search_request(const CommandCall& call) {
  auto root = TRY(call.require<std::string>("root"));
  auto paths = TRY(call.require<std::vector<std::string>>("paths"));
  auto source = TRY(call.require<std::string>("source"));
  // Absent, the limit becomes 100000; an explicit 0 is kept, so files are still read but none is
  // listed.
  const auto max_per_file = TRY(call.optional<std::uint32_t>("maxPerFile"));
  return TextSearchRequest{std::move(root), std::move(paths), std::move(source),
                           max_per_file.value_or(default_max_matches_per_file)};
}

// Answered as JSON text written directly (what text_scan_result_json would serialise to).
Result<std::string> search_answer(const TextSearchRequest& request) {
  // A bad pattern returns through TRY with the engine's message unprefixed; an exception thrown
  // here becomes an error, so the resolver still gets an answer.
  try {
    return text_scan_result_json_text(TRY(search_workspace_text(request, default_search_workers())));
  } catch (const std::exception& e) {
    return Error{std::string("the text search failed: ") + e.what()};
  }
}

void settle_search(const Resolver& resolver, Result<std::string> answer) {
  if (!answer) {
    resolver.reject(answer.error());
    return;
  }
  resolver.settle(JsonAnswer{std::move(answer).value()});
}

}  // namespace

CommandResult scan_workspace_text_command(CommandCall& call) {
  auto request = TRY(read_search_request(call));
  // The job owns its request and resolver because it can outlast this call.
  call.app.runtime().spawn_blocking([request = std::move(request), resolver = call.resolver] {
    settle_search(resolver, search_answer(request));
  });
  return framework::AnswerLater{};
}

}  // namespace yeru::workspace
