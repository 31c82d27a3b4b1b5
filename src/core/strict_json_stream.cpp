#include "core/strict_json_stream.hpp"

#include "core/crypto.hpp"
#include "core/json_tokens.hpp"
#include "core/mapped_buffer.hpp"
#include "core/text_format.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace yeru {

namespace {

// The keys of the objects open at once, as one stack: each key's keyed hash (its high 32 bits)
// above where the key's string begins in the document. When an object closes, its own
// entries are sorted, which puts equal keys side by side; only keys of equal hash are then
// read again and compared. The hash is SipHash with a key drawn once per process, so a
// document cannot choose keys that all look alike.
class OpenKeys {
 public:
  explicit OpenKeys(std::string_view text) : m_text(text) {}

  std::size_t mark() const { return m_entries.size() / sizeof(std::uint64_t); }
  // False when the system has no memory for another key.
  bool add(std::string_view key, std::size_t at) {
    if (!m_entries.reserve(sizeof(std::uint64_t))) return false;
    const std::uint64_t entry = (hash(key) & ~std::uint64_t{UINT32_MAX}) | static_cast<std::uint32_t>(at);
    std::memcpy(m_entries.free_space(), &entry, sizeof entry);
    m_entries.commit(sizeof entry);
    return true;
  }

  // The key given twice among those added since `mark` (the one whose repetition comes first
  // in the text), which are then forgotten.
  std::optional<std::string> close(std::size_t mark) {
    std::optional<std::uint32_t> first_repeat;
    const std::span<std::uint64_t> entries = this->entries().subspan(mark);
    sort_entries(entries);
    for (auto run = entries.begin(); run != entries.end();) {
      const auto run_end = std::find_if(run, entries.end(), [&](std::uint64_t e) { return (e >> 32) != (*run >> 32); });
      for (auto a = run; a != run_end; ++a) {
        for (auto b = a + 1; b != run_end; ++b) {
          if (key_at(*a) == key_at(*b) && (!first_repeat || offset(*b) < *first_repeat)) first_repeat = offset(*b);
        }
      }
      run = run_end;
    }
    m_entries.truncate(mark * sizeof(std::uint64_t));
    if (!first_repeat) return std::nullopt;
    return key_at(*first_repeat);
  }

 private:
  // Entries in order. Many are first dealt by the hash's top byte into 256 runs in place (the
  // hash is even, so the runs are too), which leaves each run's sort a far shorter one.
  static void sort_entries(std::span<std::uint64_t> entries) {
    constexpr std::size_t worth_dealing = 4096;
    if (entries.size() < worth_dealing) return std::sort(entries.begin(), entries.end());
    const auto top = [](std::uint64_t entry) { return static_cast<std::size_t>(entry >> 56); };
    std::array<std::size_t, 257> run_start{};
    for (const std::uint64_t entry : entries) ++run_start[top(entry) + 1];
    for (std::size_t run = 0; run < 256; ++run) run_start[run + 1] += run_start[run];
    std::array<std::size_t, 256> next{};
    std::copy_n(run_start.begin(), 256, next.begin());
    for (std::size_t run = 0; run < 256; ++run) {
      while (next[run] < run_start[run + 1]) {
        std::uint64_t entry = entries[next[run]];
        while (top(entry) != run) std::swap(entry, entries[next[top(entry)]++]);
        entries[next[run]++] = entry;
      }
    }
    for (std::size_t run = 0; run < 256; ++run) {
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(run_start[run]),
                entries.begin() + static_cast<std::ptrdiff_t>(run_start[run + 1]));
    }
  }

  // The mapping is page-aligned, so it holds whole entries.
  std::span<std::uint64_t> entries() {
    return {reinterpret_cast<std::uint64_t*>(m_entries.data()), mark()};
  }
  static std::uint32_t offset(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
  // The key's value again (it was read once already, so it is well formed).
  std::string key_at(std::uint64_t entry) const {
    std::string key;
    (void)read_json_string(m_text, offset(entry), key);
    return key;
  }
  static std::uint64_t hash(std::string_view key) {
    static const auto secret = [] {
      std::array<unsigned char, crypto_shorthash_KEYBYTES> bytes{};
      const auto random = random_bytes(bytes.size());
      std::memcpy(bytes.data(), random.data(), bytes.size());
      return bytes;
    }();
    std::uint64_t value = 0;
    crypto_shorthash(reinterpret_cast<unsigned char*>(&value), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), secret.data());
    return value;
  }

  std::string_view m_text;
  // In a mapping of its own, which grows in place and goes back to the system whole: the keys
  // of a large object are many megabytes.
  MappedBuffer m_entries;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// One pass over the text: a value, then what may follow it in the container open around it.
class StrictJsonStream::Parser {
 public:
  Parser(StrictJsonStream& reader, std::string_view text) : m_reader(reader), m_text(text), m_keys(text) {
    m_open.reserve(reader.m_max_depth);
  }

  Status run() {
    bool want_value = true;
    for (;;) {
      skip_blanks();
      if (want_value) {
        want_value = TRY(read_value());
        continue;
      }
      if (m_open.empty()) {
        if (m_at != m_text.size()) return json_syntax_error(m_at, "text after the document");
        return ok_status();
      }
      if (m_at == m_text.size()) return json_syntax_error(m_at, "the text ends inside a container");
      const Container& top = m_open.back();
      const char c = m_text[m_at++];
      if (c == ',') {
        if (top.object) TRY(read_key());
        want_value = true;
      } else if (c == (top.object ? '}' : ']')) {
        TRY(close());
      } else {
        return json_syntax_error(m_at - 1, top.object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  struct Container {
    bool object;
    std::size_t key_mark;  // where the object's keys begin among the open keys
  };

  void skip_blanks() {
    while (m_at < m_text.size() && is_blank(m_text[m_at])) ++m_at;
  }

  // A value at m_at: true when it opened a container whose first member comes next.
  Result<bool> read_value() {
    if (m_at == m_text.size()) return json_syntax_error(m_at, "the text ends where a value should be");
    const char c = m_text[m_at];
    const std::size_t depth = m_open.size();
    if (c == '{' || c == '[') {
      if (depth >= m_reader.m_max_depth) return Error{"the document is nested too deeply"};
      m_reader.on_open(c == '{', depth);
      m_open.push_back(Container{c == '{', m_keys.mark()});
      ++m_at;
      skip_blanks();
      if (m_at < m_text.size() && m_text[m_at] == (c == '{' ? '}' : ']')) {
        ++m_at;
        TRY(close());
        return false;
      }
      if (c == '{') TRY(read_key());
      return true;
    }
    if (c == '"') {
      m_at = TRY(read_json_string(m_text, m_at, m_value));
      m_reader.on_string(m_value, depth);
      return false;
    }
    m_at = TRY(skip_json_scalar(m_text, m_at));
    m_reader.on_other_value(depth);
    return false;
  }

  // A member's key and its colon.
  Status read_key() {
    skip_blanks();
    if (m_at == m_text.size() || m_text[m_at] != '"') return json_syntax_error(m_at, "expected a key");
    const std::size_t key_at = m_at;
    m_at = TRY(read_json_string(m_text, m_at, m_value));
    if (!m_keys.add(m_value, key_at)) return Error{"out of memory for the document's keys"};
    m_reader.on_key(m_value, m_open.size());
    skip_blanks();
    if (m_at == m_text.size() || m_text[m_at] != ':') return json_syntax_error(m_at, "expected ':'");
    ++m_at;
    return ok_status();
  }

  Status close() {
    const Container closed = m_open.back();
    m_open.pop_back();
    if (closed.object) {
      if (auto repeated = m_keys.close(closed.key_mark)) return Error{format_text("duplicate key `{}`", *repeated)};
    }
    m_reader.on_close(m_open.size());
    return ok_status();
  }

  StrictJsonStream& m_reader;
  std::string_view m_text;
  std::size_t m_at = 0;
  OpenKeys m_keys;
  std::vector<Container> m_open;
  std::string m_value;  // the string just read, reused
};

Status StrictJsonStream::read(std::string_view text) {
  // Keys are found again by their place, kept in 32 bits.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return Error{"the document is larger than 4 GiB"};
  return Parser(*this, text).run();
}

}  // namespace yeru
