/*
 * Fills a Catalog from JSON text with a single cursor that is passed by reference from the catalog
 * down to tools, platforms and lists. Each function must leave the cursor just past the value it
 * read, since its caller carries on from there. Records with fixed members go through read_record,
 * driven by a table of names and a switch on the name's index; platforms have free keys and get
 * their own loop. A false from any level travels up unchanged, and read_catalog_in_one_pass then
 * drops what was filled so far.
 */
#include "tool_runtime/detail/catalog_readers.hpp"

#include "tool_runtime/detail/catalog_paths.hpp"
#include "tool_runtime/detail/json_cursor.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace yeru::tool_runtime::detail {

namespace {

using Next = JsonCursor::Next;

// The members a record defines, by name; each may come once. Others are read and ignored.
template <std::size_t N>
struct Fields {
  // A name's position here is also its bit in `required` and its case number in the switch that
  // reads the record, so inserting or moving a name means changing all three.
  std::array<std::string_view, N> names;
  // Bit 0, the rightmost digit, belongs to the first name. The bits are 32, so a record can define
  // at most 32 names.
  std::uint32_t required;  // a bit per name

  // The name's index, N for a name the record does not define.
  std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return i;
    }
    return N;
  }
};

// Reads an object member by member: `read(index)` reads a defined member's value. A defined
// member given twice, a missing required one or any failed read gives up.
template <std::size_t N, class Read>
bool read_record(JsonCursor& cursor, const Fields<N>& fields, Read read) {
  // On success the cursor is past the object's end. `read` is called with indexes below N, which
  // is why the switches can let `default` stand for the last name.
  if (!cursor.open_object()) return false;
  std::uint32_t seen = 0;
  std::string_view name;
  for (bool first = true;; first = false) {
    const Next member = cursor.next_member(first, name);
    if (member == Next::fail) return false;
    // The bits of optional members are masked out, so only a missing required one fails here.
    if (member == Next::end) return (seen & fields.required) == fields.required;
    const std::size_t index = fields.find(name);
    if (index == N) {
      // The value must still be consumed for the cursor to reach the next member. Unknown names
      // set no bit, so they may repeat.
      if (!cursor.skip_value()) return false;
      continue;
    }
    // Tested before the value is read, so a second "url" cannot overwrite the first.
    if ((seen & (1U << index)) != 0) return false;
    seen |= 1U << index;
    if (!read(index)) return false;
  }
}

bool read_string_list(JsonCursor& cursor, std::vector<std::string>& out) {
  if (!cursor.open_array()) return false;
  out.clear();
  for (bool first = true;; first = false) {
    const Next item = cursor.next_item(first);
    // Anything but a value ends the loop: the array's end is success, a failure is not.
    if (item != Next::value) return item == Next::end;
    if (!cursor.read_string(out.emplace_back())) return false;
  }
}

// An explicit null leaves the optional empty, the same as an absent member; an empty string is a
// value and is kept.
bool read_optional_string(JsonCursor& cursor, std::optional<std::string>& out) {
  if (cursor.take_null()) {
    out.reset();
    return true;
  }
  return cursor.read_string(out.emplace());
}

// Read from the right, 0b0111101 leaves bits 1 and 6 clear: fallbackUrls and baseArgs are
// optional, the other five required.
constexpr Fields<7> platform_fields{{"url", "fallbackUrls", "sha256", "size", "archive", "entry", "baseArgs"},
                                    0b0111101};

bool read_platform(JsonCursor& cursor, PlatformEntry& entry) {
  return read_record(cursor, platform_fields, [&](std::size_t field) {
    switch (field) {
      case 0: return cursor.read_string(entry.url);
      case 1: return read_string_list(cursor, entry.fallback_urls);
      case 2: return cursor.read_string(entry.sha256);
      case 3: return cursor.read_count(entry.size);
      case 4: return cursor.read_string(entry.archive);
      // The path is checked only once the read has succeeded. A refused path gives up the whole
      // pass, and the detailed reader then words the error.
      case 5: return cursor.read_string(entry.entry) && is_contained_path(entry.entry);
      default: return read_string_list(cursor, entry.base_args);
    }
  });
}

// A platform key given twice keeps the later member.
bool read_platforms(JsonCursor& cursor, ToolEntry& tool) {
  if (!cursor.open_object()) return false;
  std::string_view name;
  for (bool first = true;; first = false) {
    const Next member = cursor.next_member(first, name);
    if (member != Next::value) return member == Next::end;
    // Copied before the nested read moves the cursor on, so the key does not depend on how long
    // the view stays good.
    std::string key(name);
    // A fresh entry for each key, so optional lists missing from one platform cannot keep values
    // from the one before.
    PlatformEntry entry;
    if (!read_platform(cursor, entry)) return false;
    tool.platforms.insert_or_assign(std::move(key), std::move(entry));
  }
}

// Bits 0 to 4 and bit 10 are set: id, name, version, license, risk and platforms are required. The
// five between, minAppVersion to allowedEnv, are optional.
constexpr Fields<11> tool_fields{{"id", "name", "version", "license", "risk", "minAppVersion", "resolve", "minVersion",
                                  "systemNames", "allowedEnv", "platforms"},
                                 0b10000011111};

bool read_tool(JsonCursor& cursor, ToolEntry& tool) {
  // Must come before the members are read, or it would overwrite a "resolve" given by the
  // document.
  tool.resolve = std::string(default_resolve());
  return read_record(cursor, tool_fields, [&](std::size_t field) {
    switch (field) {
      case 0: return cursor.read_string(tool.id) && is_plain_name(tool.id);
      case 1: return cursor.read_string(tool.name);
      case 2: return cursor.read_string(tool.version) && is_plain_name(tool.version);
      case 3: return cursor.read_string(tool.license);
      case 4: return cursor.read_string(tool.risk);
      case 5: return read_optional_string(cursor, tool.min_app_version);
      case 6: return cursor.read_string(tool.resolve);
      case 7: return read_optional_string(cursor, tool.min_version);
      case 8: return read_string_list(cursor, tool.system_names);
      case 9: return read_string_list(cursor, tool.allowed_env);
      default: return read_platforms(cursor, tool);
    }
  });
}

bool read_tools(JsonCursor& cursor, std::vector<ToolEntry>& tools) {
  if (!cursor.open_array()) return false;
  for (bool first = true;; first = false) {
    const Next item = cursor.next_item(first);
    if (item != Next::value) return item == Next::end;
    // The tool is read in place in the vector; on failure a partly filled last element stays
    // behind, which is harmless because the catalog is dropped.
    if (!read_tool(cursor, tools.emplace_back())) return false;
  }
}

constexpr Fields<3> catalog_fields{{"schemaVersion", "tools", "revoked"}, 0b011};

}  // namespace

std::optional<Catalog> read_catalog_in_one_pass(std::string_view text) {
  JsonCursor cursor(text);
  Catalog catalog;
  const bool read = read_record(cursor, catalog_fields, [&](std::size_t field) {
    switch (field) {
      case 0: {
        std::uint64_t version = 0;
        // The range is tested before the narrowing cast: 4294967296 would otherwise turn into 0
        // and look like an old version.
        if (!cursor.read_count(version) || version > std::numeric_limits<std::uint32_t>::max()) return false;
        catalog.schema_version = static_cast<std::uint32_t>(version);
        return true;
      }
      case 1: return read_tools(cursor, catalog.tools);
      default: return read_string_list(cursor, catalog.revoked);
    }
  });
  // The object alone is not enough: text left after its closing brace also makes this reader give
  // up.
  if (!read || !cursor.at_end()) return std::nullopt;
  return catalog;
}

}  // namespace yeru::tool_runtime::detail
