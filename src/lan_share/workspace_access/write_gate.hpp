#pragma once
// One write at a time per file. A LAN write reads the file's time, checks it against what
// the browser last saw and then replaces the content; two such writes to one file must not
// interleave, or one browser's text could be lost without a conflict copy, or the two texts
// could end up mixed in the file.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace yeru::lan_share {

class WriteGate {
 public:
  // Held while one write to one file runs; the next writer of that file waits for it.
  class Pass {
   public:
    Pass(WriteGate& gate, std::string key);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    WriteGate& m_gate;
    std::string m_key;
  };

  // Waits until no other write to `key` (the target's resolved path) runs, then holds it.
  // Blocks: call it on the blocking pool only.
  Pass enter(std::string key) { return Pass(*this, std::move(key)); }

 private:
  struct File {
    bool busy = false;
    int writers = 0;  // the holder and those waiting; the entry goes with the last of them
  };

  std::mutex m_mutex;
  std::condition_variable m_left;
  std::map<std::string, File> m_files;
};

}  // namespace yeru::lan_share
