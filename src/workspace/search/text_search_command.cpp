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
  const auto max_per_file = TRY(call.optional<std::uint32_t>("maxPerFile"));
  return TextSearchRequest{std::move(root), std::move(paths), std::move(source),
                           max_per_file.value_or(default_max_matches_per_file)};
}

CommandResult search_answer(const TextSearchRequest& request) {
  try {
    return text_scan_result_json(TRY(search_workspace_text(request, default_search_workers())));
  } catch (const std::exception& e) {
    return Error{std::string("the text search failed: ") + e.what()};
  }
}

}  // namespace

CommandResult scan_workspace_text_command(CommandCall& call) {
  auto request = TRY(read_search_request(call));
  call.app.runtime().spawn_blocking([request = std::move(request), resolver = call.resolver] {
    framework::settle(resolver, search_answer(request));
  });
  return framework::AnswerLater{};
}

}  // namespace yeru::workspace
