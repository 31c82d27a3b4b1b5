#pragma once
// Strict reading of JSON documents that come from outside (stored records, request bodies):
// a key given twice is refused where a record expects each field once, nesting is bounded,
// and nothing but white space may follow the document.

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yeru {

struct StrictJsonOptions {
  // Objects nested at least this deep refuse a key given twice; shallower objects keep the
  // later value in the earlier key's place. 0 refuses duplicates everywhere.
  std::size_t refuse_duplicate_keys_from_depth = 0;
  // Arrays and objects nested deeper than this are refused, so a hostile document cannot
  // make the reader build an unbounded tower of containers.
  std::size_t max_depth = 128;
};

// A key that a strict read refused because it came twice: the key, and the path of the
// object that holds it from the document's root (member names, and array positions as
// decimal text).
struct DuplicateKey {
  std::string key;
  std::vector<std::string> path;
};

// Parses one whole document. Building an object costs linear time in its size, even for
// objects with millions of keys. When the read fails on a key given twice and `duplicate`
// is not null, it says which.
Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& options = {},
                               DuplicateKey* duplicate = nullptr);

// Runs nlohmann's events over the whole of `text` (nothing but white space may follow the
// document): ok, or why the parser stopped (an event that answered false, or its exception).
// The events' own reason, where they keep one, says more.
Status run_json_sax(std::string_view text, nlohmann::json_sax<Json>& events);

// A record of `field_count` fields written as an object (members by name; unknown members
// are ignored) or as an array of at most `field_count` values in field order.
Result<RecordFields> open_strict_record(const Json& value, std::string_view record_name, std::size_t field_count);

}  // namespace yeru
