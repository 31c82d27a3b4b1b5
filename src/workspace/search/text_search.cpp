#include "workspace/search/text_search.hpp"

#include "core/bounded_read.hpp"
#include "core/file_descriptor.hpp"
#include "core/json_text.hpp"
#include "core/processors.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include "workspace/search/text_search_pattern.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace yeru::workspace {

namespace {

constexpr unsigned most_workers = 8;
constexpr unsigned workers_when_unknown = 4;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The root as sent, then the path as sent; Linux resolves "." and repeated "/" itself.
std::string join_search_path(const std::string& root, const std::string& relative) {
  if (root.empty()) return relative;
  std::string joined = root;
  if (joined.back() != '/') joined.push_back('/');
  joined += relative;
  return joined;
}

// Where the notes are opened from: the root's folder opened once, so that each open walks
// only the relative path (the kernel resolves the root's components once, not per note);
// where the root cannot be opened so, each note is opened by the joined path as before,
// which fails the same way the folder's open did.
class SearchRoot {
 public:
  explicit SearchRoot(const std::string& root)
      : m_root(root),
        m_folder(root.empty() || root.find('\0') != std::string::npos
                     ? -1
                     : ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

  int open_note(const std::string& relative) const {
    if (m_folder) return open_for_whole_read(m_folder.get(), relative.c_str());
    const std::string joined = join_search_path(m_root, relative);
    if (joined.find('\0') != std::string::npos) return -1;
    return open_for_whole_read(AT_FDCWD, joined.c_str());
  }

 private:
  const std::string& m_root;
  FileDescriptor m_folder;
};

// Whole-file read of a regular file into `buffer` (kept between files, so it is never cleared
// again); answers the length. Opening never blocks: a FIFO or device is refused after the
// open, never read. Matching needs the whole note (a match may span any length of it), so a
// note is read whole up to search_file_cap, which bounds what each worker holds; a larger
// one, or one that goes on past its reported size (a link into /proc), is unreadable.
std::optional<std::size_t> read_file_into(const SearchRoot& root, const std::string& relative, std::string& buffer) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  const FileDescriptor file(root.open_note(relative));
  if (!file) return std::nullopt;
  struct stat status {};
  if (check_regular_file(file.get(), status) != 0) return std::nullopt;
  std::size_t length = 0;
  if (read_bounded(file.get(), static_cast<std::uint64_t>(status.st_size), search_file_cap, buffer, length) != 0) {
    return std::nullopt;
  }
  return length;
}

// A file with matches, by its index in the request: its path is copied once, into the answer.
struct FoundHit {
  std::size_t index;
  std::uint32_t count;
};

// One call's shared work: handed out one path at a time through `next`.
struct SearchWork {
  explicit SearchWork(const TextSearchRequest& search) : request(search), root(search.root) {}

  const TextSearchRequest& request;
  const SearchRoot root;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> scanned{0};
  std::atomic<std::uint32_t> skipped{0};
  std::mutex hits_mutex;
  std::vector<FoundHit> hits;
  std::mutex failure_mutex;
  std::optional<std::string> failure;

  void fail(std::string text) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(text);
    next.store(request.paths.size());  // the others stop at their next path
  }

  // A worker's hits join the others' once, when it is done.
  void add_hits(const std::vector<FoundHit>& found) {
    std::lock_guard lock(hits_mutex);
    hits.insert(hits.end(), found.begin(), found.end());
  }
};

void search_one(SearchWork& work, const SearchPattern& pattern, std::size_t index, std::string& buffer,
                std::vector<FoundHit>& found) {
  const std::string& relative = work.request.paths[index];
  if (is_refused_search_path(relative)) {
    work.skipped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const auto length = read_file_into(work.root, relative, buffer);
  if (!length || !is_valid_utf8(std::string_view(buffer.data(), *length))) {
    work.skipped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  work.scanned.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t count = pattern.count(std::string_view(buffer.data(), *length), work.request.max_per_file);
  if (count != 0) found.push_back(FoundHit{index, count});
}

// Each worker compiles its own copy of the pattern, so that no two share the engine's caches.
void run_worker(SearchWork& work) {
  try {
    const auto pattern = SearchPattern::compile(work.request.source);
    if (!pattern) return work.fail(pattern.error());
    std::string buffer;
    std::vector<FoundHit> found;
    const std::size_t total = work.request.paths.size();
    for (;;) {
      const std::size_t index = work.next.fetch_add(1, std::memory_order_relaxed);
      if (index >= total) break;
      search_one(work, *pattern, index, buffer, found);
    }
    work.add_hits(found);
  } catch (const std::exception& e) {
    work.fail(e.what());
  }
}

// The hits in byte order of path, each path once: a path sent twice was searched twice and
// is listed with the count of its first place in the request.
std::vector<TextScanHit> sorted_hits(const std::vector<std::string>& paths, std::vector<FoundHit>& found) {
  std::sort(found.begin(), found.end(), [&paths](const FoundHit& a, const FoundHit& b) {
    const int order = paths[a.index].compare(paths[b.index]);
    return order != 0 ? order < 0 : a.index < b.index;
  });
  std::vector<TextScanHit> hits;
  hits.reserve(found.size());
  for (const FoundHit& hit : found) {
    if (!hits.empty() && hits.back().path == paths[hit.index]) continue;
    hits.push_back(TextScanHit{paths[hit.index], hit.count});
  }
  return hits;
}

std::string failed_search_text(std::string_view reason) { return format_text("the text search failed: {}", reason); }

}  // namespace

bool is_refused_search_path(std::string_view path) {
  if (path.empty() || is_separator(path.front()) || path.find(':') != std::string_view::npos) return true;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view component = path.substr(start, end - start);
    if (component == ".." || (first && component == ".")) return true;
    first = false;
    start = end + 1;
  }
  return false;
}

unsigned default_search_workers() {
  const unsigned processors = usable_processors();
  if (processors == 0) return workers_when_unknown;
  return std::min(processors, most_workers);
}

Result<TextScanResult> search_workspace_text(const TextSearchRequest& request, unsigned workers) {
  // The pattern's error comes before any file is read.
  TRY(SearchPattern::compile(request.source));
  SearchWork work{request};
  std::vector<std::thread> threads;
  try {
    // Every worker starts, even with fewer paths than workers.
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads.emplace_back([&work] { run_worker(work); });
  } catch (const std::system_error& e) {
    work.fail(e.what());
  }
  for (auto& thread : threads) thread.join();
  if (work.failure) return Error{failed_search_text(*work.failure)};

  TextScanResult result;
  result.files = sorted_hits(request.paths, work.hits);
  result.scanned = work.scanned.load();
  result.skipped = work.skipped.load();
  return result;
}

std::string text_scan_result_json_text(const TextScanResult& result) {
  std::string text = "{\"files\":[";
  text.reserve(64 * result.files.size() + 64);
  for (const auto& hit : result.files) {
    if (&hit != result.files.data()) text.push_back(',');
    text.append("{\"path\":");
    append_json_string(text, hit.path);
    text.append(",\"count\":");
    append_json_number(text, hit.count);
    text.push_back('}');
  }
  text.append("],\"scanned\":");
  append_json_number(text, result.scanned);
  text.append(",\"skipped\":");
  append_json_number(text, result.skipped);
  text.push_back('}');
  return text;
}

Json text_scan_result_json(const TextScanResult& result) {
  Json files = Json::array();
  for (const auto& hit : result.files) files.push_back(Json{{"path", hit.path}, {"count", hit.count}});
  return Json{{"files", std::move(files)}, {"scanned", result.scanned}, {"skipped", result.skipped}};
}

}  // namespace yeru::workspace
