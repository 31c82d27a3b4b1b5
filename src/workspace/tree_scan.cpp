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
  // Its relative path ("" for the root) is the walk's m_path up to this length: one string
  // for the whole stack, so that a deep folder costs no copy of the path above it.
  std::size_t prefix_length = 0;
  std::string raw_name;     // its own name as the system gives it
  std::uint32_t depth = 0;  // depth of its entries
  FileDescriptor fd;        // open to reach its subfolders, or none
  // Its identity, for a folder that gives its descriptor up while below it is walked and
  // opens itself again through its subfolder's "..", which must lead back to this folder.
  dev_t device = 0;
  ino_t inode = 0;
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
    push_folder(std::move(root), std::move(entries), std::string(), 0);
    while (!m_stack.empty()) {
      Frame& top = m_stack.back();
      if (top.next == top.entries.size()) {
        pop_folder();
        continue;
      }
      const std::size_t index = top.next++;
      FolderEntry& entry = top.entries[index];
      const std::string_view name = valid_name(entry.name);
      const std::size_t base = top.prefix_length;
      if (base != 0) m_path.push_back('/');
      m_path.append(name);
      m_sink(TreeEntryView{m_path, name, entry.is_dir, entry.mtime, entry.size});
      bool entered = false;
      if (entry.is_dir && top.depth < m_options.max_depth) {
        entered = top.reads[index] ? enter_read(std::move(top.reads[index]), std::move(entry.name))
                                   : enter(std::move(entry.name));
      }
      // An entered folder's path stays as the prefix of its entries.
      if (!entered) m_path.resize(base);
    }
  }

 private:
  // The name as valid UTF-8: itself in the usual case, else a repaired copy.
  std::string_view valid_name(const std::string& raw) {
    if (is_valid_utf8(raw)) return raw;
    m_repaired = to_valid_utf8(raw);
    return m_repaired;
  }

  // A frame at this stack index keeps its descriptor for as long as it is on the stack (the
  // root's always). Deeper frames keep theirs only while they are on top: a subfolder is
  // always opened from its parent's descriptor, and a parent that gave its own up opens
  // itself again through the subfolder's ".." when the subfolder is done, so each folder of a
  // deep chain costs two opens whatever its depth, and the open descriptors stay bounded.
  bool keeps_descriptor(std::size_t index) const { return index == 0 || index < m_options.held_descriptors; }

  // Puts a folder read whole on the stack and offers its subfolders for reading ahead when
  // it keeps the descriptor they are opened from for good.
  void push_folder(FileDescriptor fd, std::vector<FolderEntry> entries, std::string raw_name, std::uint32_t depth) {
    Frame frame;
    frame.entries = std::move(entries);
    frame.reads.resize(frame.entries.size());
    frame.prefix_length = m_path.size();
    frame.raw_name = std::move(raw_name);
    frame.depth = depth;
    frame.fd = std::move(fd);
    const std::size_t index = m_stack.size();
    if (!keeps_descriptor(index)) {
      struct stat status {};
      if (frame.fd && ::fstat(frame.fd.get(), &status) == 0) {
        frame.device = status.st_dev;
        frame.inode = status.st_ino;
      }
    }
    if (frame.fd && keeps_descriptor(index) && depth < m_options.max_depth) {
      for (std::size_t i = 0; i < frame.entries.size(); ++i) {
        if (!frame.entries[i].is_dir) continue;
        frame.reads[i] = std::make_shared<FolderRead>(frame.fd.get(), frame.entries[i].name, /*keep=*/true);
      }
      m_read_ahead.queue(frame.reads);
    }
    // The parent gives its descriptor up now if it does not keep it; no read of its is pending.
    if (index > 0 && !keeps_descriptor(index - 1)) m_stack.back().fd.reset();
    m_stack.push_back(std::move(frame));
  }

  // Takes the top frame off; its parent, if it gave its descriptor up, opens itself again
  // through the frame's "..".
  void pop_folder() {
    FileDescriptor below = std::move(m_stack.back().fd);
    m_stack.pop_back();
    if (m_stack.empty()) return;
    m_path.resize(m_stack.back().prefix_length);
    if (m_stack.back().fd || !below) return;
    Frame& parent = m_stack.back();
    FileDescriptor reopened(::openat(below.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (reopened && ::fstat(reopened.get(), &status) == 0 && status.st_dev == parent.device &&
        status.st_ino == parent.inode) {
      parent.fd = std::move(reopened);
    }
    // Otherwise the subfolder was moved meanwhile: the parent is found again by its names
    // when it needs its descriptor.
  }

  // The top frame's descriptor, opened again by the names from the deepest frame that kept
  // its own when it was not reached through "..". None when that fails too.
  int top_descriptor() {
    if (m_stack.back().fd) return m_stack.back().fd.get();
    std::size_t anchor = m_stack.size() - 1;
    while (!m_stack[anchor].fd) --anchor;
    FileDescriptor reached;
    for (std::size_t level = anchor + 1; level < m_stack.size(); ++level) {
      const int from = reached ? reached.get() : m_stack[anchor].fd.get();
      reached = FileDescriptor(open_folder_at(from, m_stack[level].raw_name));
      if (!reached) return -1;
    }
    m_stack.back().fd = std::move(reached);
    return m_stack.back().fd.get();
  }

  // Enters a subfolder whose read was offered ahead (m_path is its path); an open that failed
  // skips it. Answers whether it was entered.
  bool enter_read(std::shared_ptr<FolderRead> pending, std::string raw_name) {
    FolderRead& read = m_read_ahead.take(*pending);
    if (!read.opened) return false;
    FileDescriptor fd = std::move(read.fd);
    if (fd) {
      m_read_ahead.give_back_descriptor();
    } else {
      // None was to spare: the walk opens it again for the subfolders below.
      fd = FileDescriptor(open_folder_at(m_stack.back().fd.get(), raw_name));
    }
    push_folder(std::move(fd), std::move(read.entries), std::move(raw_name), m_stack.back().depth + 1);
    return true;
  }

  // Opens a subfolder of the top frame from the top frame's descriptor, never following a
  // link (m_path is its path); a failure skips the subfolder. Answers whether it was entered.
  bool enter(std::string raw_name) {
    const int parent = top_descriptor();
    if (parent < 0) return false;
    FileDescriptor reached(open_folder_at(parent, raw_name));
    if (!reached) return false;
    auto entries = read_folder(reached.get(), belongs_to_scan);
    push_folder(std::move(reached), std::move(entries), std::move(raw_name), m_stack.back().depth + 1);
    return true;
  }

  const ScanOptions& m_options;
  const TreeEntrySink& m_sink;
  std::vector<Frame> m_stack;
  // After the stack: its helpers are joined before the frames' descriptors are closed.
  FolderReadAhead m_read_ahead;
  std::string m_path;      // the relative path of the top frame, then of the entry being emitted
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
