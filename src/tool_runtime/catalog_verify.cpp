/*
 * Decides whether catalog bytes may be used and reads the catalog's small meta record. A catalog
 * passes through a chain in which each step needs the one before: key, base64, UTF-8, signature
 * file, signature check, JSON, schema version. The first failing step returns its own text, so the
 * JSON parser is not reached by bytes whose signature did not verify. The functions share no
 * state; the meta record is read separately and carries no signature check.
 */
#include "tool_runtime/catalog_verify.hpp"

#include "core/crypto.hpp"
#include "core/minisign.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "tool_runtime/detail/record_reader.hpp"

namespace yeru::tool_runtime {

namespace {

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  // U+200B (zero width space) and U+FEFF (byte order mark) lack this property, so trimming stops
  // at them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The character that ends at `end`, if the bytes before it hold a valid one.
std::optional<Utf8Char> decode_utf8_before(std::string_view text, std::size_t end) {
  // Tries one to four bytes, the lengths a UTF-8 character can have. For a final U+3000 (E3 80 80)
  // lengths 1 and 2 start on a continuation byte and fail, and length 3 matches. `length <= end`
  // keeps the start from going below 0.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto decoded = decode_utf8_at(text, end - length);
    // The lengths must be equal, or a shorter character followed by stray bytes would pass as the
    // last one: in "a" plus 80, length 2 decodes "a", which is one byte long.
    if (decoded && decoded->length == length) return decoded;
  }
  return std::nullopt;
}

}  // namespace

// The result is a view into the caller's text and lives no longer than it. Trimming stops at the
// first bytes on either side that are not valid UTF-8, and text of white space alone becomes
// empty.
std::string_view trim_unicode_space(std::string_view text) {
  for (;;) {
    const auto first = decode_utf8_at(text, 0);
    if (text.empty() || !first || !is_unicode_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  for (;;) {
    const auto last = decode_utf8_before(text, text.size());
    if (text.empty() || !last || !is_unicode_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

Result<Catalog> verify_catalog(std::string_view catalog_bytes, std::string_view signature_text,
                               std::string_view public_key) {
  const auto key = parse_minisign_public_key(public_key);
  if (!key) return Error{format_text("目录公钥无效: {}", key.error())};
  const auto decoded = base64_decode(trim_unicode_space(signature_text));
  if (!decoded) return Error{format_text("目录签名 base64 无效: {}", decoded.error())};
  // Borrows the bytes of `decoded`, which must therefore stay alive while the signature file is
  // checked and parsed.
  const std::string_view signature_file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (!is_valid_utf8(signature_file)) {
    return Error{format_text("目录签名不是 UTF-8: invalid utf-8 sequence after {} valid bytes",
                             valid_utf8_prefix_length(signature_file))};
  }
  const auto signature = parse_minisign_signature(signature_file);
  if (!signature) return Error{format_text("目录签名无效: {}", signature.error())};
  // The signature covers the catalog's exact bytes, so callers must pass them as received; the
  // same JSON with other spacing would fail.
  if (auto verified = verify_minisign(*key, *signature, catalog_bytes); !verified) {
    return Error{format_text("目录验签失败: {}", verified.error())};
  }
  auto catalog = parse_catalog(catalog_bytes);
  if (!catalog) return Error{format_text("目录 JSON 无效: {}", catalog.error())};
  // Only newer versions are refused: with 1 supported, 0 and 1 pass and 2 does not.
  if (catalog->schema_version > supported_schema_version) {
    return Error{format_text("目录 schemaVersion {} 高于宿主支持的 {}", catalog->schema_version, supported_schema_version)};
  }
  return catalog;
}

Result<std::uint64_t> parse_catalog_meta(std::string_view text) {
  const auto document = TRY(detail::read_document(text));
  // Stands as the answer when the member is absent, since its rule is not required.
  std::uint64_t fetched_at = 0;
  const std::vector<detail::FieldRule> rules{detail::FieldRule{"fetchedAt", false, [&](const detail::DocumentValue& v) -> Status {
                                               fetched_at = TRY(detail::read_u64(v, "fetchedAt"));
                                               return ok_status();
                                             }}};
  TRY(detail::read_record(document, "CatalogMeta", "", rules));
  return fetched_at;
}

}  // namespace yeru::tool_runtime
