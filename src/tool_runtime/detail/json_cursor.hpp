#pragma once
// A cursor over JSON text for readers that build their records as they go, in one pass,
// without a document tree. It takes what the detailed reader (document_reader.hpp) takes and
// reads it the same way; every call answers false where the text is not plain, valid JSON of
// the kind asked for (and for a few rare forms it leaves to the detailed reader: numbers with
// a sign, fraction or exponent where a count is read, numbers beyond 64 bits, nesting deeper
// than `max_depth`). A reader gives up at the first false; it never says why.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru::tool_runtime::detail {

class JsonCursor {
 public:
  // Containers nested deeper than this are left to the detailed reader (it refuses from 65).
  static constexpr int max_depth = 48;

  explicit JsonCursor(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

  enum class Next { value, end, fail };

  // A container begins here ("{" or "[").
  bool open_object() { return open('{'); }
  bool open_array() { return open('['); }
  // The next member of the open object: its name (valid until the next call) with the ":"
  // after it taken, or the object's end. `first` is true for the first call on an object.
  Next next_member(bool first, std::string_view& name);
  // The next item of the open array, or its end.
  Next next_item(bool first);

  // A string value, decoded (escapes resolved, UTF-8 checked).
  bool read_string(std::string& out);
  // A count: digits only, within 64 bits.
  bool read_count(std::uint64_t& out);
  // Takes a null if one comes next; false (and nothing taken) otherwise.
  bool take_null();
  // Any value, checked and thrown away.
  bool skip_value();
  // Only white space is left.
  bool at_end();

 private:
  bool open(char bracket);
  Next next(bool first, char closing);
  void skip_space();
  bool take_literal(std::string_view word);
  bool skip_number();
  // The string's text between its quotes, decoded into `scratch` when it holds an escape.
  bool take_string(std::string_view& raw, std::string& scratch);
  bool take_escape(std::string& out);
  bool take_hex4(std::uint32_t& out);

  const char* m_at;
  const char* m_end;
  int m_depth = 0;
  std::string m_name;  // a member name that held an escape
};

}  // namespace yeru::tool_runtime::detail
