/*
 * Turns JSON text into a tree of DocumentValue through nlohmann's event parser. read_document
 * hands the parser iterators that write their place into one shared `position`; TreeBuilder
 * receives the events, stamps each finished value with that place and hangs it on the innermost
 * open container. A handler that returns false stops the parse, and take() then gives the first
 * error text instead of the tree. The values keep pointers into the text, so it must still exist
 * when a line and column are asked for.
 */
#include "tool_runtime/detail/document_reader.hpp"

#include "core/text_format.hpp"

#include <nlohmann/json.hpp>

#include <iterator>

namespace yeru::tool_runtime::detail {

namespace {

constexpr std::size_t max_depth = 64;

// Where the parser has read to.
using Position = const char*;

// Walks the text for the parser and keeps where it is, so every value can be told where it
// ended.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, Position* position) : m_at(at), m_position(position) {}

  reference operator*() const { return *m_at; }
  // Copies of an iterator share one Position, so the copy that moved last decides the place.
  CountingIterator& operator++() {
    *m_position = ++m_at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

 private:
  const char* m_at = nullptr;
  Position* m_position = nullptr;
};

using Sax = nlohmann::json_sax<nlohmann::json>;

// `m_position` refers to a variable that the iterators change during the parse, so it reads
// differently from one event to the next, and that variable must outlive the builder.
class TreeBuilder final : public Sax {
 public:
  TreeBuilder(const char* document, const Position& position) : m_document(document), m_position(position) {}

  Result<DocumentValue> take() && {
    if (!m_error.empty()) return Error{std::move(m_error)};
    return std::move(m_root);
  }

  bool null() override { return put(DocumentValue{}); }
  bool boolean(bool value) override {
    DocumentValue v;
    v.kind = DocumentValue::Kind::boolean;
    v.boolean = value;
    return put(std::move(v));
  }
  // The parser reports integers with a minus sign here and the others through number_unsigned: -5
  // fills `integer`, 5 fills `unsigned_integer`. A number too large for 64 bits arrives as a
  // float.
  bool number_integer(number_integer_t value) override {
    DocumentValue v;
    v.kind = DocumentValue::Kind::integer;
    v.integer = value;
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    DocumentValue v;
    v.kind = DocumentValue::Kind::unsigned_integer;
    v.unsigned_integer = value;
    return put(std::move(v));
  }
  bool number_float(number_float_t value, const string_t&) override {
    DocumentValue v;
    v.kind = DocumentValue::Kind::floating;
    v.floating = value;
    return put(std::move(v));
  }
  bool string(string_t& value) override {
    DocumentValue v;
    v.kind = DocumentValue::Kind::string;
    v.string = std::move(value);
    return put(std::move(v));
  }
  // The interface demands this handler; JSON text has no binary values, only nlohmann's binary
  // formats do.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(DocumentValue::Kind::object); }
  bool start_array(std::size_t) override { return open(DocumentValue::Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    m_pending_key = std::move(name);
    m_key_position = m_position;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // nlohmann's texts start with "[json.exception.parse_error.101] "; the rest says what and where.
    std::string text = error.what();
    if (const auto bracket = text.find("] "); text.starts_with("[json.exception") && bracket != std::string::npos) {
      text = text.substr(bracket + 2);
    }
    return fail(std::move(text));
  }

 private:
  // The first text wins, and the false passed back by the handler makes the parser stop.
  bool fail(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
    return false;
  }

  // Starts a container that stays on the stack until its end event. Its key is moved aside with
  // it, since the keys of its own members will overwrite m_pending_key. The 64th nested container
  // is still accepted, the 65th refused.
  bool open(DocumentValue::Kind kind) {
    if (m_stack.size() >= max_depth) {
      // A throwaway value, used to turn the current place into a line and a column.
      DocumentValue here;
      here.document = m_document;
      here.end = m_position;
      const auto at = here.end_position();
      return fail(format_text("the document is nested too deeply at line {} column {}", at.line, at.column));
    }
    DocumentValue container;
    container.kind = kind;
    // Catalog records have about ten members; one allocation instead of four growths.
    if (kind == DocumentValue::Kind::object) container.members.reserve(12);
    m_stack.push_back(Open{std::move(container), std::move(m_pending_key), m_key_position});
    return true;
  }

  // Puts back the key that open() set aside, so that put() files the finished container under it.
  // In {"a":{"b":1}}, "b" takes over the pending key while the inner object is read; closing that
  // object restores "a" before it joins the outer one.
  bool close() {
    Open done = std::move(m_stack.back());
    m_stack.pop_back();
    m_pending_key = std::move(done.key);
    m_key_position = done.key_position;
    return put(std::move(done.value));
  }

  // Runs when a value is complete, so m_position is its end; for a container that is just after
  // the closing bracket. An empty stack means the value is the whole document.
  bool put(DocumentValue value) {
    value.document = m_document;
    value.end = m_position;
    if (m_stack.empty()) {
      m_root = std::move(value);
      return true;
    }
    DocumentValue& parent = m_stack.back().value;
    if (parent.kind == DocumentValue::Kind::array) {
      parent.items.push_back(std::move(value));
    } else {
      // Only a member of an object has a key, so in arrays and at the top key_end stays null.
      value.key_end = m_key_position;
      parent.members.emplace_back(std::move(m_pending_key), std::move(value));
    }
    return true;
  }

  struct Open {
    DocumentValue value;
    std::string key;  // its own key in its parent object
    Position key_position = nullptr;
  };

  const char* m_document;
  const Position& m_position;
  DocumentValue m_root;
  // Containers begun but not yet ended, outermost first; the last one receives the next value.
  std::vector<Open> m_stack;
  std::string m_pending_key;
  Position m_key_position = nullptr;
  std::string m_error;
};

}  // namespace

Result<DocumentValue> read_document(std::string_view text) {
  Position position = text.data();
  TreeBuilder builder(text.data(), position);
  const CountingIterator first(text.data(), &position);
  const CountingIterator last(text.data() + text.size(), &position);
  try {
    // The result can be ignored because each handler that returns false has gone through fail(),
    // where take() finds the text. The `true` refuses anything but white space after the document,
    // the `false` refuses comments.
    nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
  return std::move(builder).take();
}

DocumentValue::TextPosition DocumentValue::position_of(const char* at) const {
  TextPosition position{1, 0};
  if (document == nullptr || at == nullptr) return position;
  for (const char* c = document; c < at; ++c) {
    if (*c == '\n') {
      ++position.line;
      position.column = 0;
    } else {
      ++position.column;
    }
  }
  return position;
}

std::string describe_value(const DocumentValue& value) {
  switch (value.kind) {
    case DocumentValue::Kind::null:
      return "null";
    case DocumentValue::Kind::boolean:
      return format_text("boolean `{}`", value.boolean);
    case DocumentValue::Kind::integer:
      return format_text("integer `{}`", value.integer);
    case DocumentValue::Kind::unsigned_integer:
      return format_text("integer `{}`", value.unsigned_integer);
    case DocumentValue::Kind::floating: {
      // dump() keeps the decimal point of a whole number, so 1.0 reads `1.0` and not like an
      // integer.
      nlohmann::json number = value.floating;
      return format_text("floating point `{}`", number.dump());
    }
    case DocumentValue::Kind::string:
      return format_text("string \"{}\"", value.string);
    case DocumentValue::Kind::array:
      return "a sequence";
    case DocumentValue::Kind::object:
      return "a map";
  }
  return "a value";
}

}  // namespace yeru::tool_runtime::detail
