/*
 * Admits reads of one file together and each write alone, using per-file counts under a single
 * mutex. Passes and watches are undone by their destructors, through leave and let_go. Waiters,
 * passes and watches all count as users, and the file's entry is erased with the last one.
 */
#include "lan_share/workspace_access/file_gate.hpp"

namespace yeru::lan_share {

FileGate::Pass::~Pass() {
  if (m_gate != nullptr) m_gate->leave(m_key, m_mode);
}

FileGate::Pass FileGate::enter(FileKey key, Mode mode) {
  std::unique_lock lock(m_mutex);
  File& file = m_files[key];  // map nodes stay put while other files come and go
  // Counted before the wait, so the entry cannot be erased while this thread sleeps holding a
  // reference to it.
  ++file.users;
  if (mode == Mode::read) {
    m_changed.wait(lock, [&] { return may_read(file); });
    ++file.readers;
  } else {
    // Announced before the wait, so may_read turns new readers away and the writer only has to
    // outlast those already running.
    ++file.waiting_writers;
    m_changed.wait(lock, [&] { return may_write(file); });
    --file.waiting_writers;
    file.writing = true;
    ++file.writes;
  }
  return Pass(this, key, mode);
}

std::optional<FileGate::Pass> FileGate::try_enter_read(FileKey key) {
  std::lock_guard lock(m_mutex);
  File& file = m_files[key];
  if (!may_read(file)) {
    if (file.users == 0) m_files.erase(key);
    return std::nullopt;
  }
  ++file.users;
  ++file.readers;
  return Pass(this, key, Mode::read);
}

FileGate::WriteWatch::~WriteWatch() {
  if (m_gate != nullptr) m_gate->let_go(m_key);
}

bool FileGate::WriteWatch::unchanged() const {
  std::lock_guard lock(m_gate->m_mutex);
  const File& file = m_gate->m_files.at(m_key);  // held by this watch
  // A watch taken during the third write starts from 2, so it still reports a change after that
  // write ends, as 3 is not 2.
  return !file.writing && file.writes == m_writes;
}

FileGate::WriteWatch FileGate::watch_writes(FileKey key) {
  std::lock_guard lock(m_mutex);
  File& file = m_files[key];
  ++file.users;
  // A write running now has begun already: the watch's first look will see it.
  return WriteWatch(this, key, file.writing ? file.writes - 1 : file.writes);
}

void FileGate::let_go(FileKey key) {
  std::lock_guard lock(m_mutex);
  const auto found = m_files.find(key);
  if (--found->second.users == 0) m_files.erase(found);
}

void FileGate::leave(FileKey key, Mode mode) {
  std::lock_guard lock(m_mutex);
  const auto found = m_files.find(key);
  File& file = found->second;
  if (mode == Mode::read) {
    --file.readers;
  } else {
    file.writing = false;
  }
  if (--file.users == 0) {
    m_files.erase(found);
  } else {
    // One condition variable serves both modes and all files, so waking a single thread could pick
    // one that still cannot go.
    m_changed.notify_all();
  }
}

}  // namespace yeru::lan_share
