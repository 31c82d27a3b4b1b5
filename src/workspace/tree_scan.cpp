#include "workspace/tree_scan.hpp"

#include "core/file_descriptor.hpp"
#include "core/folder_reader.hpp"
#include "core/processors.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "core/json_text.hpp"
#include "workspace/file_access.hpp"
#include "workspace/detail/folder_read_ahead.hpp"
#include "workspace/name_filters.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace yeru::workspace {

namespace {

using yeru::FolderEntry;

bool belongs_to_scan(std::string_view name, bool is_dir) {
  return is_dir ? !is_ignored_name(name) : has_supported_extension(name);
}

using detail::FolderRead;
using detail::FolderReadAhead;

// A folder whose entries are being emitted.
struct Frame {
  std::vector<FolderEntry> entries;
  // Per entry, the read of a subfolder the walk will enter (none for the rest, and for all
  // of a folder that keeps no descriptor: its subfolders are reached from an ancestor).
  std::vector<std::shared_ptr<FolderRead>> reads;
  std::size_t next = 0;
  std::string prefix;       // its relative path ("" for the root), valid UTF-8
  std::string raw_name;     // its own name as the system gives it
  std::uint32_t depth = 0;  // depth of its entries
  FileDescriptor fd;        // kept open to reach its subfolders, or none
};

// The threads that read folders, the walk's own included.
unsigned scan_readers(const ScanOptions& options) {
  if (options.readers != 0) return options.readers;
  constexpr unsigned most_readers = 8;
  constexpr unsigned readers_when_unknown = 4;
  const unsigned processors = usable_processors();
  return processors == 0 ? readers_when_unknown : std::min(processors, most_readers);
}

// Pre-order walk with an explicit stack: each folder's entries are read whole (so only the
// descriptors of the frames that keep theirs are open), then emitted one by one, a subfolder
// being entered right after its own entry. The subfolders of a folder are read ahead on
// helper threads meanwhile.
class TreeWalk {
 public:
  TreeWalk(const ScanOptions& options, const TreeEntrySink& sink)
      : m_options(options), m_sink(sink), m_read_ahead(scan_readers(options), belongs_to_scan) {}

  void run(FileDescriptor root) {
    auto entries = read_folder(root.get(), belongs_to_scan);
    push_folder(std::move(root), std::move(entries), std::string(), std::string(), 0);
    while (!m_stack.empty()) {
      Frame& top = m_stack.back();
      if (top.next == top.entries.size()) {
        m_stack.pop_back();
        continue;
      }
      const std::size_t index = top.next++;
      FolderEntry& entry = top.entries[index];
      const std::string_view name = valid_name(entry.name);
      m_path.assign(top.prefix);
      if (!m_path.empty()) m_path.push_back('/');
      m_path.append(name);
      m_sink(TreeEntryView{m_path, name, entry.is_dir, entry.mtime, entry.size});
      if (!entry.is_dir || top.depth >= m_options.max_depth) continue;
      if (top.reads[index]) {
        enter_read(std::move(top.reads[index]), std::move(entry.name), m_path);
      } else {
        enter(std::move(entry.name), m_path);
      }
    }
  }

 private:
  // The name as valid UTF-8: itself in the usual case, else a repaired copy.
  std::string_view valid_name(const std::string& raw) {
    if (is_valid_utf8(raw)) return raw;
    m_repaired = to_valid_utf8(raw);
    return m_repaired;
  }

  // A frame at this stack index keeps its descriptor while the stack is shallow (the
  // root's always).
  bool keeps_descriptor(std::size_t index) const { return index == 0 || index < m_options.held_descriptors; }

  // Puts a folder read whole on the stack, with `fd` kept as keeps_descriptor() says, and
  // offers its subfolders for reading ahead when it keeps the descriptor they are opened from.
  void push_folder(FileDescriptor fd, std::vector<FolderEntry> entries, std::string prefix, std::string raw_name,
                   std::uint32_t depth) {
    Frame frame;
    frame.entries = std::move(entries);
    frame.reads.resize(frame.entries.size());
    frame.prefix = std::move(prefix);
    frame.raw_name = std::move(raw_name);
    frame.depth = depth;
    const std::size_t index = m_stack.size();
    if (keeps_descriptor(index)) frame.fd = std::move(fd);
    if (frame.fd && depth < m_options.max_depth) {
      for (std::size_t i = 0; i < frame.entries.size(); ++i) {
        if (!frame.entries[i].is_dir) continue;
        frame.reads[i] = std::make_shared<FolderRead>(frame.fd.get(), frame.entries[i].name, keeps_descriptor(index + 1));
      }
      m_read_ahead.queue(frame.reads);
    }
    m_stack.push_back(std::move(frame));
  }

  // Enters a subfolder whose read was offered ahead; an open that failed skips it.
  void enter_read(std::shared_ptr<FolderRead> pending, std::string raw_name, std::string path) {
    FolderRead& read = m_read_ahead.take(*pending);
    if (!read.opened) return;
    FileDescriptor fd = std::move(read.fd);
    if (fd) {
      m_read_ahead.give_back_descriptor();
    } else if (read.keep_fd) {
      // None was to spare: the walk opens it again for the subfolders below.
      fd = FileDescriptor(open_folder_at(m_stack.back().fd.get(), raw_name));
    }
    push_folder(std::move(fd), std::move(read.entries), std::move(path), std::move(raw_name), m_stack.back().depth + 1);
  }

  // Opens a subfolder of the top frame, component by component from the deepest frame that
  // kept its descriptor, never following a link; a failure skips the subfolder.
  void enter(std::string raw_name, std::string path) {
    std::size_t anchor = m_stack.size() - 1;
    while (!m_stack[anchor].fd) --anchor;
    FileDescriptor reached;  // the folder opened last below the anchor
    for (std::size_t level = anchor + 1; level <= m_stack.size(); ++level) {
      const std::string& component = level < m_stack.size() ? m_stack[level].raw_name : raw_name;
      const int from = reached ? reached.get() : m_stack[anchor].fd.get();
      reached = FileDescriptor(open_folder_at(from, component));
      if (!reached) return;
    }
    auto entries = read_folder(reached.get(), belongs_to_scan);
    push_folder(std::move(reached), std::move(entries), std::move(path), std::move(raw_name), m_stack.back().depth + 1);
  }

  const ScanOptions& m_options;
  const TreeEntrySink& m_sink;
  std::vector<Frame> m_stack;
  // After the stack: its helpers are joined before the frames' descriptors are closed.
  FolderReadAhead m_read_ahead;
  std::string m_path;      // the relative path of the entry being emitted
  std::string m_repaired;  // a name made valid UTF-8
};

// Asks for the buffer's memory in huge pages where the kernel hands them out on request:
// the answer of a large tree is written once into fresh memory, and a fault per 4 KiB page
// cost more than building the text (12 MB of answer: thousands of faults, or six).
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t huge_page = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Status scan_tree(std::string_view root, const ScanOptions& options, const TreeEntrySink& sink) {
  const auto not_a_directory = Error{format_text("not a directory: {}", root)};
  if (contains_nul(root)) return not_a_directory;
  const std::string root_path(root);
  struct stat status {};
  if (::stat(root_path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return not_a_directory;
  FileDescriptor root_fd(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return path_os_error(root, errno);
  TreeWalk walk(options, sink);
  walk.run(std::move(root_fd));
  return ok_status();
}

Result<std::vector<TreeEntry>> scan_tree(std::string_view root, const ScanOptions& options) {
  std::vector<TreeEntry> entries;
  TRY(scan_tree(root, options, [&entries](const TreeEntryView& entry) {
    entries.push_back(TreeEntry{std::string(entry.path), std::string(entry.name), entry.is_dir, entry.mtime, entry.size});
  }));
  return entries;
}

Result<std::string> scan_tree_json(std::string_view root, const ScanOptions& options) {
  // Reserved but unwritten capacity costs address space only, so reserving generously up
  // front saves copying the text (and faulting in fresh pages for each copy) as it grows:
  // this covers about 300,000 entries, and larger trees still grow as usual.
  constexpr std::size_t expected_capacity = 32u << 20;
  std::string text;
  text.reserve(expected_capacity);
  advise_huge_pages(text.data(), text.capacity());
  text.push_back('[');
  TRY(scan_tree(root, options, [&text](const TreeEntryView& entry) {
    if (text.size() > 1) text.push_back(',');
    text.append("{\"path\":");
    append_json_string(text, entry.path);
    text.append(",\"name\":");
    append_json_string(text, entry.name);
    text.append(entry.is_dir ? ",\"is_dir\":true,\"mtime\":" : ",\"is_dir\":false,\"mtime\":");
    append_json_number(text, entry.mtime);
    text.append(",\"size\":");
    append_json_number(text, entry.size);
    text.append(",\"limit_hit\":false}");
  }));
  text.push_back(']');
  return text;
}

Json tree_entries_json(const std::vector<TreeEntry>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) {
    array.push_back(Json{{"path", entry.path},
                         {"name", entry.name},
                         {"is_dir", entry.is_dir},
                         {"mtime", entry.mtime},
                         {"size", entry.size},
                         {"limit_hit", false}});
  }
  return array;
}

}  // namespace yeru::workspace
