#include "core/argument_list.hpp"

#include <malloc.h>

namespace yeru {

namespace {

// A list this large came from a second start with a very long command line; freed, its
// blocks would stay in the allocator's heap (which need not give them back) long after.
constexpr std::size_t large_list_bytes = 1024 * 1024;

}  // namespace

ArgumentList::ArgumentList(std::initializer_list<std::string_view> args) {
  for (const auto arg : args) push_back(arg);
}

ArgumentList::ArgumentList(std::span<const std::string> args) {
  for (const auto& arg : args) push_back(arg);
}

ArgumentList::~ArgumentList() {
  if (m_bytes.capacity() < large_list_bytes) return;
  std::string().swap(m_bytes);
  ::malloc_trim(0);
}

void ArgumentList::push_back(std::string_view arg) {
  m_last = m_bytes.size();
  for (std::size_t length = arg.size();; length >>= 7) {
    const auto low = static_cast<unsigned char>(length & 0x7F);
    if (length < 0x80) {
      m_bytes.push_back(static_cast<char>(low));
      break;
    }
    m_bytes.push_back(static_cast<char>(low | 0x80));
  }
  m_bytes.append(arg);
  ++m_count;
}

std::string_view ArgumentList::front() const { return *begin(); }

std::string_view ArgumentList::back() const { return *const_iterator(m_bytes, m_last); }

void ArgumentList::const_iterator::read_length() {
  m_prefix = 0;
  m_length = 0;
  for (unsigned shift = 0; m_at + m_prefix < m_bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(m_bytes[m_at + m_prefix++]);
    m_length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
}

}  // namespace yeru
