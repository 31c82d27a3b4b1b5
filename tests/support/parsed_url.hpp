#pragma once
// URLs a test or benchmark writes itself, read by our parser as the program reads its own. A
// text the parser refuses is a fault of the test: it throws, so the test fails loudly where
// the URL was written.

#include "config/url/web_url.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace yeru::testing {

inline config::WebUrl parsed_url(std::string_view text) {
  auto url = config::parse_web_url(text);
  if (!url) throw std::invalid_argument("not a URL: " + std::string(text) + " (" + url.error() + ")");
  return std::move(url).value();
}

}  // namespace yeru::testing
