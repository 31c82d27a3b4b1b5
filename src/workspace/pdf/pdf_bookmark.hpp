#pragma once
// One heading of an outline request, as the front end sends it: an object with the keys
// title, level and page (other keys ignored) or an array of exactly those three values.

#include "core/args.hpp"
#include "framework/command_call.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace yeru::workspace {

struct PdfBookmark {
  std::string title;
  std::uint8_t level = 1;  // heading depth; 0 counts as 1 and anything above 6 as 6
  std::uint32_t page = 1;  // 1-based, in page-tree order

  bool operator==(const PdfBookmark&) const = default;
};

// The `bookmarks` argument of the PDF commands, in the order given.
Result<std::vector<PdfBookmark>> read_bookmarks_arg(const framework::CommandCall& call);

}  // namespace yeru::workspace

namespace yeru {

template <>
struct JsonReader<workspace::PdfBookmark> {
  static Result<workspace::PdfBookmark> read(const Json& value);
};

}  // namespace yeru
