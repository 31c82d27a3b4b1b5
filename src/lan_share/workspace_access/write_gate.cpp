/*
 * Lets one Pass per key through at a time, and keeps a key's entry only while some Pass holds it
 * or waits.
 */
#include "lan_share/workspace_access/write_gate.hpp"

namespace yeru::lan_share {

WriteGate::Pass::Pass(WriteGate& gate, std::string key) : m_gate(gate), m_key(std::move(key)) {
  std::unique_lock lock(m_gate.m_mutex);
  File& file = m_gate.m_files[m_key];  // map nodes stay put while other files come and go
  // Counted before waiting, so a leaving holder cannot erase the entry `file` refers to.
  ++file.writers;
  m_gate.m_left.wait(lock, [&] { return !file.busy; });
  file.busy = true;
}

WriteGate::Pass::~Pass() {
  std::lock_guard lock(m_gate.m_mutex);
  const auto file = m_gate.m_files.find(m_key);
  file->second.busy = false;
  if (--file->second.writers == 0) {
    m_gate.m_files.erase(file);
  } else {
    m_gate.m_left.notify_all();
  }
}

}  // namespace yeru::lan_share
