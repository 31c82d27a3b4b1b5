/*
 * Shares folder reads between helper threads and the walk. queue puts reads on a stack guarded by
 * m_mutex, helpers pop them from it, and the walk reaches the same objects through take. Whichever
 * side moves a read's state from pending to claimed performs it; the other side skips it or waits
 * for done.
 */
#include "workspace/detail/folder_read_ahead.hpp"

#include <algorithm>
#include <system_error>

namespace yeru::workspace::detail {

FolderReadAhead::FolderReadAhead(unsigned readers, EntryFilter wanted)
    : m_readers(readers), m_wanted(std::move(wanted)) {}

FolderReadAhead::~FolderReadAhead() {
  {
    // Set under the mutex, so that a helper between testing its wait condition and going to sleep
    // cannot miss the notification.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (auto& helper : m_helpers) helper.join();
}

void FolderReadAhead::queue(const std::vector<std::shared_ptr<FolderRead>>& reads) {
  if (m_readers < 2) return;
  std::size_t offered = 0;
  {
    std::lock_guard lock(m_mutex);
    // Helpers pop from the back, so A, B, C are pushed as C, B, A and A is read first.
    for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
      if (!*read) continue;
      m_waiting.push_back(*read);
      ++offered;
    }
  }
  if (offered == 0) return;
  if (!m_started && offered > 1) start_helpers();
  m_wake.notify_all();
}

void FolderReadAhead::start_helpers() {
  m_started = true;
  try {
    for (unsigned i = 1; i < m_readers; ++i) m_helpers.emplace_back([this] { run_helper(); });
  } catch (const std::system_error&) {
    // Fewer helpers, or none: the walk reads what nobody else did.
  }
}

void FolderReadAhead::run_helper() {
  for (;;) {
    std::shared_ptr<FolderRead> read;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
      if (m_stopping) return;
      read = std::move(m_waiting.back());
      m_waiting.pop_back();
    }
    // The walk may have come to this folder first and read it itself.
    int expected = FolderRead::pending;
    if (read->state.compare_exchange_strong(expected, FolderRead::claimed, std::memory_order_acquire)) perform(*read);
  }
}

void FolderReadAhead::perform(FolderRead& read) {
  try {
    FileDescriptor fd(open_folder_at(read.parent_fd, read.raw_name));
    if (fd) {
      read.entries = read_folder(fd.get(), m_wanted);
      read.opened = true;
      // fetch_sub answers the count before the subtraction: 1 takes the last spare, while 0 leaves
      // -1 behind, which the other branch puts back.
      if (read.keep_fd && m_spare_descriptors.fetch_sub(1, std::memory_order_relaxed) > 0) {
        read.fd = std::move(fd);
      } else if (read.keep_fd) {
        give_back_descriptor();
      }
    }
  } catch (...) {
    read.failure = std::current_exception();
  }
  // Reached after an exception too, or take would wait forever. The release store makes the fields
  // written before it visible to the acquire loads in take.
  read.state.store(FolderRead::done, std::memory_order_release);
  read.state.notify_all();
}

FolderRead& FolderReadAhead::take(FolderRead& read) {
  int expected = FolderRead::pending;
  if (read.state.compare_exchange_strong(expected, FolderRead::claimed, std::memory_order_acquire)) {
    perform(read);
  } else {
    // The failed exchange left the state it saw in `expected`, so a read already done skips the
    // wait.
    while (expected != FolderRead::done) {
      read.state.wait(expected, std::memory_order_acquire);
      expected = read.state.load(std::memory_order_acquire);
    }
  }
  if (read.failure) std::rethrow_exception(read.failure);
  return read;
}

}  // namespace yeru::workspace::detail
