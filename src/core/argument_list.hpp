#pragma once
// A command line's arguments in one block of memory. A second start may hand over millions
// of short arguments (a glob over a large folder, or a hostile local client); a string object
// each would cost many times the bytes of the arguments, this costs a byte or two more per
// argument than the argument itself. Arguments are read in order, as a command line is.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yeru {

class ArgumentList {
 public:
  ArgumentList() = default;
  ArgumentList(std::initializer_list<std::string_view> args);   // NOLINT: a list reads as one
  ArgumentList(std::span<const std::string> args);              // NOLINT: as can a vector
  ArgumentList(const std::vector<std::string>& args) : ArgumentList(std::span<const std::string>(args)) {}  // NOLINT
  // Gives the memory back to the system when a large list goes (see the .cpp).
  ~ArgumentList();
  ArgumentList(const ArgumentList&) = default;
  ArgumentList& operator=(const ArgumentList&) = default;
  ArgumentList(ArgumentList&&) noexcept = default;
  ArgumentList& operator=(ArgumentList&&) noexcept = default;

  void push_back(std::string_view arg);
  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  std::string_view front() const;
  std::string_view back() const;
  // The bytes the list holds.
  std::size_t footprint() const { return m_bytes.capacity(); }

  // Each argument: its length as a base-128 number (low bits first), then its bytes.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return m_bytes.substr(m_at + m_prefix, m_length); }
    const_iterator& operator++() {
      m_at += m_prefix + m_length;
      read_length();
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }

   private:
    friend class ArgumentList;
    const_iterator(std::string_view bytes, std::size_t at) : m_bytes(bytes), m_at(at) { read_length(); }
    void read_length();
    std::string_view m_bytes;
    std::size_t m_at = 0;
    std::size_t m_prefix = 0;
    std::size_t m_length = 0;
  };
  const_iterator begin() const { return {m_bytes, 0}; }
  const_iterator end() const { return {m_bytes, m_bytes.size()}; }

  friend bool operator==(const ArgumentList& a, const ArgumentList& b) {
    return a.m_count == b.m_count && a.m_bytes == b.m_bytes;
  }

 private:
  std::string m_bytes;
  std::size_t m_count = 0;
  std::size_t m_last = 0;  // where the last argument's length begins
};

}  // namespace yeru
