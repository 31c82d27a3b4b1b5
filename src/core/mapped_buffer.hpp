#pragma once
// A growing byte buffer in memory of its own mapping. Bytes that arrive from outside and are
// dropped soon after (a refused message of many megabytes) would otherwise stay in the
// allocator's heap, which need not give them back; a mapping goes back to the system whole
// when the buffer is released, and grows in place where it can (mremap).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace yeru {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer() { release(); }
  MappedBuffer(MappedBuffer&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_size(std::exchange(other.m_size, 0)),
        m_capacity(std::exchange(other.m_capacity, 0)) {}
  MappedBuffer& operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
      release();
      m_data = std::exchange(other.m_data, nullptr);
      m_size = std::exchange(other.m_size, 0);
      m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Makes room for at least `more` bytes after the content; false when the system has none.
  bool reserve(std::size_t more) {
    const std::size_t wanted = m_size + more;
    if (wanted <= m_capacity) return true;
    std::size_t capacity = m_capacity == 0 ? minimum_capacity : m_capacity;
    while (capacity < wanted) capacity *= 2;
    void* grown = m_data == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
    return true;
  }
  // Where the next bytes go, and how many fit there.
  char* free_space() { return m_data + m_size; }
  std::size_t free_bytes() const { return m_capacity - m_size; }
  // Counts `count` bytes written at free_space() as content.
  void commit(std::size_t count) { m_size += count; }

  // Forgets the content past its first `size` bytes (the memory stays).
  void truncate(std::size_t size) { m_size = size < m_size ? size : m_size; }

  std::size_t size() const { return m_size; }
  std::string_view view() const { return {m_data, m_size}; }
  char* data() { return m_data; }

  void release() {
    if (m_data != nullptr) ::munmap(m_data, m_capacity);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
  }

 private:
  static constexpr std::size_t minimum_capacity = 64 * 1024;
  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace yeru
