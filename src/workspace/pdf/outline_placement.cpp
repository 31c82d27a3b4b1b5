/*
 * Turns a flat list of headings into a tree of outline items and encodes titles as PDF strings.
 * Placements come out in input order, so a parent has a lower index than its children; the outline
 * writer relies on this to create items in one forward pass and sum descendants in one backward
 * pass.
 */
#include "workspace/pdf/pdf_outline.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <utility>

namespace yeru::workspace {

namespace {

constexpr unsigned shallowest_level = 1;
constexpr unsigned deepest_level = 6;

void append_utf16be(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit >> 8));
  out.push_back(static_cast<char>(unit & 0xFF));
}

}  // namespace

DocumentInfo product_document_info(std::string_view web_address) {
  return DocumentInfo{.creator = "Yeru",
                      .producer = "Yeru (" + std::string(web_address) + ")",
                      .author = "Yeru",
                      .subject = "Created with Yeru",
                      .keywords = "Yeru, Markdown"};
}

std::vector<OutlinePlacement> place_bookmarks(const std::vector<PdfBookmark>& bookmarks, std::size_t page_count) {
  std::vector<OutlinePlacement> placements;
  // (level, placement) of the open headings, deepest last.
  std::vector<std::pair<unsigned, std::size_t>> open_headings;
  for (std::size_t index = 0; index < bookmarks.size(); ++index) {
    const PdfBookmark& bookmark = bookmarks[index];
    const unsigned level = std::clamp<unsigned>(bookmark.level, shallowest_level, deepest_level);
    while (!open_headings.empty() && open_headings.back().first >= level) open_headings.pop_back();
    // Refusing page 0 here also keeps the page - 1 below from wrapping around.
    if (bookmark.page == 0 || bookmark.page > page_count) continue;
    std::optional<std::size_t> parent;
    if (!open_headings.empty()) parent = open_headings.back().second;
    placements.push_back(OutlinePlacement{index, bookmark.page - 1, parent});
    // Levels 1, 3, 2 show the nesting: 3 goes under 1 although level 2 was skipped, then 2 closes
    // 3 and goes under 1 as well.
    open_headings.emplace_back(level, placements.size() - 1);
  }
  return placements;
}

std::string pdf_text_string(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(utf8);
  }
  std::string out = "\xFE\xFF";
  std::size_t at = 0;
  while (at < utf8.size()) {
    // A byte that does not decode becomes U+FFFD and is stepped over alone, so decoding resumes at
    // the next byte.
    char32_t code_point = U'\uFFFD';
    std::size_t length = 1;
    if (const auto decoded = decode_utf8_at(utf8, at)) {
      code_point = decoded->code_point;
      length = decoded->length;
    }
    if (code_point >= 0x10000) {
      // Code points past 16 bits need a surrogate pair: U+1F600 gives offset 0xF600, hence 0xD83D
      // and 0xDE00.
      const char32_t offset = code_point - 0x10000;
      append_utf16be(out, static_cast<char16_t>(0xD800 + (offset >> 10)));
      append_utf16be(out, static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      append_utf16be(out, static_cast<char16_t>(code_point));
    }
    at += length;
  }
  return out;
}

}  // namespace yeru::workspace
