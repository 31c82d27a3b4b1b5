#include "core/strict_json.hpp"

#include "core/text_format.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yeru {

namespace {

// Builds the document value by value. nlohmann's own builder looks every key up in the
// ordered object (linear per key) and silently keeps one of two equal keys; this one keeps
// a hash index per open object instead.
class StrictDomBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictDomBuilder(const StrictJsonOptions& options, DuplicateKey* duplicate)
      : m_options(options), m_duplicate(duplicate) {}

  Result<Json> take_result() && {
    if (!m_error.empty()) return Error{std::move(m_error)};
    return std::move(m_root);
  }

  bool null() override { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool value) override { return put(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)) != nullptr; }
  bool string(string_t& value) override { return put(Json(std::move(value))) != nullptr; }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Container& object = m_stack.back();
    const std::size_t depth = m_stack.size() - 1;
    const auto known = object.key_positions.find(name);
    if (known != object.key_positions.end()) {
      if (depth >= m_options.refuse_duplicate_keys_from_depth) {
        if (m_duplicate != nullptr) *m_duplicate = DuplicateKey{name, open_path()};
        return fail(format_text("duplicate key `{}`", name));
      }
      object.replace_position = known->second;
    } else {
      object.replace_position.reset();
    }
    object.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

 private:
  struct Container {
    Json* value;
    std::unordered_map<std::string, std::size_t> key_positions;  // objects only
    std::string pending_key;
    std::optional<std::size_t> replace_position;
  };

  // Where the innermost open container sits: each open container's newest member is the
  // next one down.
  std::vector<std::string> open_path() const {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < m_stack.size(); ++i) {
      const Container& holder = m_stack[i];
      if (holder.value->is_array()) {
        path.push_back(std::to_string(holder.value->size() - 1));
      } else {
        const auto& members = static_cast<const std::vector<std::pair<const std::string, Json>>&>(
            holder.value->get_ref<const Json::object_t&>());
        path.push_back(holder.replace_position ? members[*holder.replace_position].first : members.back().first);
      }
    }
    return path;
  }

  bool fail(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
    return false;
  }

  bool open(Json container) {
    if (m_stack.size() >= m_options.max_depth) return fail("the document is nested too deeply");
    Json* placed = put(std::move(container));
    if (placed == nullptr) return false;
    m_stack.push_back(Container{placed, {}, {}, {}});
    return true;
  }

  bool close() {
    m_stack.pop_back();
    return true;
  }

  // Places a value in the open container (or as the document) and answers where it lives.
  // The place stays valid while the value is open: its parent only grows once it is closed.
  Json* put(Json value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Container& parent = m_stack.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    // The ordered object is a vector of members; appending to it directly skips its linear
    // search for an equal key, which the index above has already done.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        parent.value->get_ref<Json::object_t&>());
    if (parent.replace_position) {
      Json& slot = members[*parent.replace_position].second;
      slot = std::move(value);
      return &slot;
    }
    parent.key_positions.emplace(parent.pending_key, members.size());
    members.emplace_back(std::move(parent.pending_key), std::move(value));
    return &members.back().second;
  }

  StrictJsonOptions m_options;
  DuplicateKey* m_duplicate;
  Json m_root;
  std::vector<Container> m_stack;
  std::string m_error;
};

}  // namespace

Status run_json_sax(std::string_view text, nlohmann::json_sax<Json>& events) {
  try {
    if (Json::sax_parse(text.begin(), text.end(), &events, Json::input_format_t::json, true, false)) return ok_status();
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
  return Error{"the document could not be read"};
}

Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& options, DuplicateKey* duplicate) {
  StrictDomBuilder builder(options, duplicate);
  const Status parsed = run_json_sax(text, builder);
  auto result = std::move(builder).take_result();
  if (!result) return result;  // the builder's own words
  if (!parsed) return Error{parsed.error()};
  return result;
}

Result<RecordFields> open_strict_record(const Json& value, std::string_view record_name, std::size_t field_count) {
  if (value.is_array() && value.size() > field_count) {
    return RecordFields::length_error(value.size(), record_name, field_count);
  }
  return RecordFields::open(value, record_name);
}

}  // namespace yeru
