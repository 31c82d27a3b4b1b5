#pragma once
// Readers and writers of one file take turns. A LAN write checks the file's time against
// what the browser last saw and then replaces the content in place; a read that ran beside
// it could return half old and half new text with the new time, and saving that back would
// store the torn text without a conflict copy. So reads of one file run together, a write
// runs alone, and a waiting writer goes before readers that come after it.
//
// Files are known by device and inode, taken from the open descriptor: every spelling of a
// path, every link and every hard link to one file passes the same gate.
//
// A file sent in chunks (/api/blob) takes no pass, so that a reader that reads slowly never
// holds a writer up; it follows the file's writes instead and gives up its answer when one
// ran or began since it started (WriteWatch).

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace yeru::lan_share {

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;

  static FileKey of(const struct stat& status) { return FileKey{status.st_dev, status.st_ino}; }
  auto operator<=>(const FileKey&) const = default;
};

class FileGate {
 public:
  enum class Mode { read, write };

  // Held while one read or write of a file runs.
  class Pass {
   public:
    Pass(Pass&& other) noexcept
        : m_gate(std::exchange(other.m_gate, nullptr)), m_key(other.m_key), m_mode(other.m_mode) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class FileGate;
    Pass(FileGate* gate, FileKey key, Mode mode) : m_gate(gate), m_key(key), m_mode(mode) {}
    FileGate* m_gate;
    FileKey m_key;
    Mode m_mode;
  };

  // The writes of one file followed from the moment it was taken.
  class WriteWatch {
   public:
    WriteWatch(WriteWatch&& other) noexcept
        : m_gate(std::exchange(other.m_gate, nullptr)), m_key(other.m_key), m_writes(other.m_writes) {}
    WriteWatch& operator=(WriteWatch&&) = delete;
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;
    ~WriteWatch();

    // Whether no write of the file runs now or ran since the watch was taken: bytes read
    // before this answers true are those of the version the watch began with.
    bool unchanged() const;

   private:
    friend class FileGate;
    WriteWatch(FileGate* gate, FileKey key, std::uint64_t writes) : m_gate(gate), m_key(key), m_writes(writes) {}
    FileGate* m_gate;
    FileKey m_key;
    std::uint64_t m_writes;
  };

  // Waits for its turn. Blocks: the blocking pool only.
  Pass enter(FileKey key, Mode mode);
  // Follows the file's writes; never waits. Any thread.
  WriteWatch watch_writes(FileKey key);
  // A read pass at once, or none while a write runs or waits: for the network threads.
  std::optional<Pass> try_enter_read(FileKey key);

 private:
  struct File {
    int readers = 0;          // reads running
    bool writing = false;     // a write running
    int waiting_writers = 0;  // writes waiting for their turn
    int users = 0;            // holders, waiters and watches; the entry goes with the last of them
    std::uint64_t writes = 0;  // writes that have begun while the entry was there
  };
  static bool may_read(const File& file) { return !file.writing && file.waiting_writers == 0; }
  static bool may_write(const File& file) { return !file.writing && file.readers == 0; }
  void leave(FileKey key, Mode mode);
  void let_go(FileKey key);  // a watch's end

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<FileKey, File> m_files;
};

}  // namespace yeru::lan_share
