#include "workspace/listing_commands.hpp"

#include "workspace/dir_listing.hpp"
#include "workspace/file_access.hpp"
#include "workspace/tree_scan.hpp"

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace yeru::workspace {

namespace {

void respond_json_text(const Resolver& resolver, Result<std::string> json_text) {
  if (json_text) {
    resolver.settle(JsonAnswer{std::move(json_text).value()});
  } else {
    resolver.reject(json_text.error());
  }
}

// Runs `work` (answering Result<Json>, or Result<std::string> of JSON text) on the blocking
// pool and settles the call with it. An exception in the work (out of memory on a huge
// tree) rejects the call with its text rather than leaving the page waiting.
template <class Work>
void answer_from_blocking_pool(const framework::CommandCall& call, Work work) {
  call.app.runtime().spawn_blocking([resolver = call.resolver, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_same_v<decltype(work()), Result<std::string>>) {
        respond_json_text(resolver, work());
      } else {
        respond(resolver, work());
      }
    } catch (const std::exception& e) {
      resolver.reject(e.what());
    }
  });
}

Json read_text_many(const std::vector<std::string>& paths) {
  Json texts = Json::array();
  for (const auto& path : paths) {
    auto text = read_utf8_file(path);
    texts.push_back(text ? Json(std::move(text).value()) : Json(nullptr));
  }
  return texts;
}

}  // namespace

void list_dir_command(framework::CommandCall call) {
  auto path = call.arg<std::string>("path");
  if (!path) return (void)call.resolver.reject(path.error());
  answer_from_blocking_pool(call, [path = std::move(path).value()]() -> Result<Json> {
    auto entries = list_dir(path);
    if (!entries) return std::move(entries).take_error();
    return dir_entries_json(*entries);
  });
}

void scan_tree_command(framework::CommandCall call) {
  auto root = call.arg<std::string>("root");
  if (!root) return (void)call.resolver.reject(root.error());
  auto max_depth = call.arg<std::optional<std::uint32_t>>("maxDepth");
  if (!max_depth) return (void)call.resolver.reject(max_depth.error());
  const ScanOptions options{.max_depth = max_depth->value_or(default_scan_depth)};
  // Written straight to JSON text as the walk goes: a large workspace gives a large answer.
  answer_from_blocking_pool(call, [root = std::move(root).value(), options] { return scan_tree_json(root, options); });
}

void read_text_many_command(framework::CommandCall call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return (void)call.resolver.reject(paths.error());
  // One worker reads the files one after another; FIFOs and devices are answered null
  // without being read, so nothing here can block the worker.
  answer_from_blocking_pool(call, [paths = std::move(paths).value()]() -> Result<Json> { return read_text_many(paths); });
}

}  // namespace yeru::workspace
