#include "workspace/listing_commands.hpp"

#include "workspace/dir_listing.hpp"
#include "workspace/file_access.hpp"
#include "workspace/tree_scan.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

namespace {

void settle_with(const Resolver& resolver, CommandResult result) { framework::settle(resolver, std::move(result)); }

// The tree scan's answer comes as JSON text already, too large to parse back into a value.
void settle_with(const Resolver& resolver, Result<std::string> json_text) {
  if (!json_text) {
    resolver.reject(json_text.error());
    return;
  }
  resolver.settle(JsonAnswer{std::move(json_text).value()});
}

// Runs `work` on the blocking pool, which settles the call with what it answers. An
// exception in the work (out of memory on a huge tree) rejects the call with its text rather
// than leaving the page waiting.
template <class Work>
CommandResult answer_from_blocking_pool(const CommandCall& call, Work work) {
  call.app.runtime().spawn_blocking([resolver = call.resolver, work = std::move(work)]() mutable {
    try {
      settle_with(resolver, work());
    } catch (const std::exception& e) {
      resolver.reject(e.what());
    }
  });
  return framework::AnswerLater{};
}

CommandResult list_dir_json(const std::string& path) { return dir_entries_json(TRY(list_dir(path))); }

CommandResult read_text_many(const std::vector<std::string>& paths) {
  Json texts = Json::array();
  for (const auto& path : paths) {
    auto text = read_utf8_file(path);
    texts.push_back(text ? Json(std::move(text).value()) : Json(nullptr));
  }
  return texts;
}

}  // namespace

CommandResult list_dir_command(CommandCall& call) {
  auto path = TRY(call.require<std::string>("path"));
  return answer_from_blocking_pool(call, [path = std::move(path)] { return list_dir_json(path); });
}

CommandResult scan_tree_command(CommandCall& call) {
  auto root = TRY(call.require<std::string>("root"));
  const auto max_depth = TRY(call.optional<std::uint32_t>("maxDepth"));
  const ScanOptions options{.max_depth = max_depth.value_or(default_scan_depth)};
  // Written straight to JSON text as the walk goes: a large workspace gives a large answer.
  return answer_from_blocking_pool(call, [root = std::move(root), options] { return scan_tree_json(root, options); });
}

CommandResult read_text_many_command(CommandCall& call) {
  auto paths = TRY(call.require<std::vector<std::string>>("paths"));
  // One worker reads the files one after another; FIFOs and devices are answered null
  // without being read, so nothing here can block the worker.
  return answer_from_blocking_pool(call, [paths = std::move(paths)] { return read_text_many(paths); });
}

}  // namespace yeru::workspace
