#pragma once
// Reading a request's query string and JSON body the way the server framework does before a
// handler runs. A failure is the framework's plain-text rejection, not an ApiError.

#include "core/args.hpp"
#include "core/result.hpp"
#include "core/strict_json.hpp"
#include "lan_share/http/api_answer.hpp"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yeru::lan_share {

// The pairs of a form-encoded query: "+" reads as a space, percent escapes are decoded (a
// malformed escape stays as written) and invalid UTF-8 is repaired.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// The values of the named keys that the query holds; other keys are ignored. A named key
// given twice is refused with 400.
InputResult<std::map<std::string, std::string>> read_query(std::string_view query,
                                                           std::initializer_list<std::string_view> keys);

// The value of one optional key ("" when the query lacks it), or the rejection of read_query.
InputResult<std::string> read_optional_query_value(std::string_view query, std::string_view key);

// 400 for a query that lacks a required key.
RequestRejection missing_query_key(std::string_view key);

// The body as one JSON document: 415 unless the content type is JSON, 400 for text that is
// not strict JSON (syntax, a repeated key, trailing text).
InputResult<Json> read_json_body(const ShareRequest& request);

// 422 for a document that is not the record the route expects.
RequestRejection record_rejection(std::string_view reason);

// A record of a JSON document: an object, or an array of at most T::field_count values in
// field order.
template <JsonRecord T>
InputResult<T> read_record(const Json& document) {
  auto fields = open_strict_record(document, T::record_name, T::field_count);
  if (!fields) return record_rejection(fields.error());
  auto record = T::from_record(*fields);
  if (!record) return record_rejection(record.error());
  return std::move(record).value();
}

// A record body: read_json_body, then read_record.
template <JsonRecord T>
InputResult<T> read_record_body(const ShareRequest& request) {
  const Json document = TRY(read_json_body(request));
  return read_record<T>(document);
}

}  // namespace yeru::lan_share
