#include "workspace/listing_commands.hpp"

#include "workspace/dir_listing.hpp"
#include "workspace/file_access.hpp"
#include "workspace/tree_scan.hpp"

#include "core/json_text.hpp"

#include <sys/stat.h>

#include <algorithm>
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

// The size a regular file reports, none for anything else.
std::optional<std::size_t> reported_size(const std::string& path) {
  struct stat status {};
  if (contains_nul(path) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(status.st_size);
}

// Room for the answer as the files report their sizes (at most the answer's cap): reserving
// it at once spares the copies of a string that doubles as it grows, which for a batch of
// large notes cost more than the notes.
std::size_t expected_answer_size(const std::vector<std::string>& paths) {
  std::size_t total = 2;
  for (const auto& path : paths) {
    total += 8 + std::min(reported_size(path).value_or(0), workspace_file_cap);  // quotes, comma, or null
  }
  return std::min(total + total / 64, text_many_answer_cap);
}

// The answer's JSON text, written as the files are read: each one is read into a buffer kept
// for the whole batch and copied once, escaped, into the answer. The batch thus holds its
// answer (at most its cap as sent) and its largest file, never a JSON value of every text
// besides.
std::string read_text_many_json(const std::vector<std::string>& paths) {
  std::string text;
  text.reserve(expected_answer_size(paths));
  text.push_back('[');
  std::string buffer;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i != 0) text.push_back(',');
    // The answer keeps room for a null in every later slot and its closing bracket.
    const std::size_t after = (paths.size() - i - 1) * 5 + 1;
    const std::size_t room = text_many_answer_cap - std::min(text_many_answer_cap, text.size() + after);
    // A note is sent at least as large as it is: one that reports more than the room left is
    // not read at all.
    std::optional<std::size_t> length;
    if (reported_size(paths[i]).value_or(0) < room) {
      if (auto read = read_utf8_file_into(paths[i], buffer)) length = *read;
    }
    const std::string_view read = length ? std::string_view(buffer.data(), *length) : std::string_view();
    const std::size_t sent = length ? json_string_size(read) : 0;
    if (!length || sent > room) {
      text.append("null");
      continue;
    }
    // Grown here, never past the cap, rather than doubled in the middle of the copy.
    const std::size_t needed = text.size() + sent;
    if (needed > text.capacity()) text.reserve(std::min(std::max(needed, text.capacity() * 2), text_many_answer_cap));
    append_json_string(text, read);
  }
  text.push_back(']');
  return text;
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
  return answer_from_blocking_pool(call, [paths = std::move(paths)] {
    return Result<std::string>(read_text_many_json(paths));
  });
}

}  // namespace yeru::workspace
