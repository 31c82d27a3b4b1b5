#include "workspace/search/text_search_command.hpp"

#include "workspace/search/text_search.hpp"

#include <exception>
#include <utility>

namespace yeru::workspace {

namespace {

Result<TextSearchRequest> read_search_request(const framework::CommandCall& call) {
  auto root = call.arg<std::string>("root");
  if (!root) return std::move(root).take_error();
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return std::move(paths).take_error();
  auto source = call.arg<std::string>("source");
  if (!source) return std::move(source).take_error();
  auto max_per_file = call.arg<std::optional<std::uint32_t>>("maxPerFile");
  if (!max_per_file) return std::move(max_per_file).take_error();
  return TextSearchRequest{std::move(root).value(), std::move(paths).value(), std::move(source).value(),
                           max_per_file->value_or(default_max_matches_per_file)};
}

void answer_search(const Resolver& resolver, const TextSearchRequest& request) {
  try {
    const auto result = search_workspace_text(request, default_search_workers());
    if (!result) return (void)resolver.reject(result.error());
    resolver.resolve(text_scan_result_json(*result));
  } catch (const std::exception& e) {
    resolver.reject(std::string("the text search failed: ") + e.what());
  }
}

}  // namespace

void scan_workspace_text_command(framework::CommandCall call) {
  auto request = read_search_request(call);
  if (!request) return (void)call.resolver.reject(request.error());
  call.app.runtime().spawn_blocking([request = std::move(request).value(), resolver = call.resolver] {
    answer_search(resolver, request);
  });
}

}  // namespace yeru::workspace
