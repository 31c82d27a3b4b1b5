#pragma once
// Settled answers written as short texts, so that tables of cases can compare them:
// "ok <json>", "bytes <n>" or "err <text>".

#include "core/answer.hpp"

#include <string>
#include <variant>

namespace yeru::testing {

inline std::string describe(const Answer& answer) {
  if (const auto* json = std::get_if<JsonAnswer>(&answer)) return "ok " + json->text;
  if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) return "bytes " + std::to_string(bytes->bytes.size());
  return "err " + std::get<ErrorAnswer>(answer).text;
}

}  // namespace yeru::testing
