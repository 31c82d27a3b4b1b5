#include "core/strict_json_stream.hpp"

#include "core/crypto.hpp"
#include "core/strict_json.hpp"
#include "core/text_format.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace yeru {

namespace {

// The keys of one open object. Each key is stored once, its length first, in one block; a
// table of 32-bit positions in that block finds it again (an object's keys past 4 GiB are
// refused). Keys are placed by a keyed hash (SipHash, a key drawn once per process), so a
// document cannot choose keys that all land together and make the check slow.
class KeySet {
 public:
  // False when the set already holds `key`.
  bool insert(std::string_view key) {
    if ((m_count + 1) * 4 > m_slots.size() * 3) grow();
    const std::uint64_t key_hash = hash(key);
    const std::size_t slot = find_slot(key, key_hash);
    if (m_slots[slot] != 0) return false;
    m_slots[slot] = static_cast<std::uint32_t>(m_bytes.size() + 1);
    append_key(key);
    ++m_count;
    return true;
  }
  bool full() const { return m_bytes.size() >= UINT32_MAX - 16; }

 private:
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
  void append_key(std::string_view key) {
    for (std::size_t length = key.size();; length >>= 7) {
      if (length < 0x80) {
        m_bytes.push_back(static_cast<char>(length));
        break;
      }
      m_bytes.push_back(static_cast<char>((length & 0x7F) | 0x80));
    }
    m_bytes.append(key);
  }

  // The key whose length begins at `at`, and where the next one begins.
  std::pair<std::string_view, std::size_t> key_at(std::size_t at) const {
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(m_bytes[at++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return {std::string_view(m_bytes).substr(at, length), at + length};
  }

  // The slot that holds `key`, or the empty one where it would go.
  std::size_t find_slot(std::string_view key, std::uint64_t key_hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = key_hash & mask;; slot = (slot + 1) & mask) {
      if (m_slots[slot] == 0 || key_at(m_slots[slot] - 1).first == key) return slot;
    }
  }

  // Twice the slots, filled again from the keys in the order they came (one pass along the
  // block rather than a jump to each key).
  void grow() {
    m_slots.assign(m_slots.empty() ? 8 : m_slots.size() * 2, 0);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = 0; at < m_bytes.size();) {
      const auto [key, next] = key_at(at);
      const std::uint64_t key_hash = hash(key);
      std::size_t slot = key_hash & mask;
      while (m_slots[slot] != 0) slot = (slot + 1) & mask;
      m_slots[slot] = static_cast<std::uint32_t>(at + 1);
      at = next;
    }
  }

  std::string m_bytes;
  std::vector<std::uint32_t> m_slots;  // 1 + where a key begins in m_bytes; 0 when empty
  std::size_t m_count = 0;
};

}  // namespace

// nlohmann's events, checked, then handed to the reader.
class StrictJsonStream::Events final : public nlohmann::json_sax<Json> {
 public:
  Events(StrictJsonStream& reader, std::size_t max_depth) : m_reader(reader), m_max_depth(max_depth) {}

  Status result() && {
    if (!m_error.empty()) return Error{std::move(m_error)};
    return ok_status();
  }

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool string(string_t& value) override {
    m_reader.on_string(value, m_open.size());
    return true;
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    auto& keys = m_open.back();
    if (!keys) keys = std::make_unique<KeySet>();
    if (keys->full()) return fail("the object has too many keys");
    if (!keys->insert(name)) return fail(format_text("duplicate key `{}`", name));
    m_reader.on_key(name, m_open.size());
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

 private:
  bool other() {
    m_reader.on_other_value(m_open.size());
    return true;
  }
  bool open(bool object) {
    if (m_open.size() >= m_max_depth) return fail("the document is nested too deeply");
    m_reader.on_open(object, m_open.size());
    m_open.emplace_back();  // an object's key set comes with its first key
    return true;
  }
  bool close() {
    m_open.pop_back();
    m_reader.on_close(m_open.size());
    return true;
  }
  bool fail(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
    return false;
  }

  StrictJsonStream& m_reader;
  std::size_t m_max_depth;
  std::vector<std::unique_ptr<KeySet>> m_open;  // per open container; objects' keys
  std::string m_error;
};

Status StrictJsonStream::read(std::string_view text) {
  Events events(*this, m_max_depth);
  const Status parsed = run_json_sax(text, events);
  auto result = std::move(events).result();
  if (!result) return result;  // the checks' own words
  return parsed;
}

}  // namespace yeru
