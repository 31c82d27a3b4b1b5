#include "workspace/pdf/pdf_bookmark.hpp"

#include "core/text_format.hpp"

namespace yeru {

Result<workspace::PdfBookmark> JsonReader<workspace::PdfBookmark>::read(const Json& value) {
  // Unlike other records, the array form must be complete: a heading without its page
  // cannot be placed.
  if (value.is_array() && value.size() != 3) {
    return Error{format_text("invalid length {}, expected record PdfBookmark with 3 elements", value.size())};
  }
  const auto fields = TRY(RecordFields::open(value, "PdfBookmark"));
  workspace::PdfBookmark bookmark;
  bookmark.title = TRY(fields.get<std::string>(0, "title"));
  bookmark.level = TRY(fields.get<std::uint8_t>(1, "level"));
  bookmark.page = TRY(fields.get<std::uint32_t>(2, "page"));
  return bookmark;
}

}  // namespace yeru

namespace yeru::workspace {

Result<std::vector<PdfBookmark>> read_bookmarks_arg(const framework::CommandCall& call) {
  return call.require<std::vector<PdfBookmark>>("bookmarks");
}

}  // namespace yeru::workspace
