#pragma once
// A response body as text, decoded the way browsers decode it: a byte-order mark decides
// (and is dropped), else the charset of the content type, else UTF-8; bytes that do not
// decode become U+FFFD.

#include "net/http_client.hpp"

#include <string>
#include <string_view>

namespace yeru::net {

// Decodes UTF-8, UTF-16LE/BE and windows-1252 (which the Encoding Standard also gives the
// labels iso-8859-1 and us-ascii); other charsets are read as UTF-8.
std::string decode_body_text(std::string_view body, const Headers& headers);

// The charset parameter of a content type, lower-cased ("" when none).
std::string content_type_charset(std::string_view content_type);

}  // namespace yeru::net
