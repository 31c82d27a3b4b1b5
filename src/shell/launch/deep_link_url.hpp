#pragma once
// Deep links: a start whose only argument is a URL of one of the program's deep-link schemes.
// URLs are read and written back the way the URL Standard does for schemes that are not
// special (the only kind a deep-link scheme is): the scheme lower-cased, tabs and line breaks
// dropped, dot segments of a hierarchical path removed, and the code points the standard
// escapes in each component percent-encoded.

#include "core/argument_list.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::shell {

inline constexpr std::string_view deep_link_schemes[] = {"yeru"};

// The URL in its serialised form; none when `text` is not an absolute URL of a scheme that
// is not special (http, https, ws, wss, ftp and file are refused), or not UTF-8.
std::optional<std::string> serialize_deep_link(std::string_view text);

// The deep link a command line carries: exactly one argument after the program path that is
// a URL of one of `deep_link_schemes`; serialised.
std::optional<std::string> deep_link_of(const ArgumentList& args);

}  // namespace yeru::shell
