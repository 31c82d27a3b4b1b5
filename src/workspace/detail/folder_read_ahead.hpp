#pragma once
// The tree scan's subfolders read ahead on helper threads while the walk emits what it has.
// A scan spends most of its time in the kernel, one status query per entry, and several
// threads make those side by side; the walk still takes every folder in its own order, so
// the answer is the one a single thread gives.

#include "core/file_descriptor.hpp"
#include "core/folder_reader.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yeru::workspace::detail {

// One subfolder's read: opened below its parent without following a link, then read whole.
struct FolderRead {
  enum State : int { pending, claimed, done };

  FolderRead(int parent, std::string name, bool keep) : parent_fd(parent), raw_name(std::move(name)), keep_fd(keep) {}

  const int parent_fd;  // the parent's, which the walk keeps open until it has taken this read
  const std::string raw_name;
  const bool keep_fd;   // the walk wants the descriptor for the subfolder's own subfolders

  std::atomic<int> state{pending};
  // Set once `state` is done:
  bool opened = false;
  FileDescriptor fd;  // when kept and a descriptor was to spare; else the walk opens it again
  std::vector<FolderEntry> entries;
  std::exception_ptr failure;  // what the read threw (out of memory), thrown again in the walk
};

class FolderReadAhead {
 public:
  // `readers` counts the walk itself: readers - 1 helper threads, started with the first
  // queue of two folders or more. `wanted` must be callable from any thread.
  FolderReadAhead(unsigned readers, EntryFilter wanted);
  // Stops the helpers and joins them; a read under way is finished first, while the walk's
  // descriptors are still open.
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // Offers the subfolders of a folder the walk has just read, in walk order (null entries,
  // for what will not be entered, are passed over).
  void queue(const std::vector<std::shared_ptr<FolderRead>>& reads);

  // The read done: here when no helper has started it, else when the helper is done.
  // Throws what the read threw. The walk's thread only.
  FolderRead& take(FolderRead& read);

  // A descriptor the walk took from a read goes back to the spare count.
  void give_back_descriptor() { m_spare_descriptors.fetch_add(1, std::memory_order_relaxed); }

 private:
  void start_helpers();
  void run_helper();
  void perform(FolderRead& read);

  const unsigned m_readers;
  const EntryFilter m_wanted;
  // Descriptors that finished reads may hold until the walk takes them; past this the walk
  // opens the folder again, so that a folder with thousands of subfolders cannot use up the
  // process's descriptors.
  std::atomic<int> m_spare_descriptors{64};

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Last in, first out: the first subfolder of the folder entered last is read first, which
  // is the order the walk takes them in.
  std::vector<std::shared_ptr<FolderRead>> m_waiting;
  bool m_stopping = false;
  bool m_started = false;
  std::vector<std::thread> m_helpers;
};

}  // namespace yeru::workspace::detail
