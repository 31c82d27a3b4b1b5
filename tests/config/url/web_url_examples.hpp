// The URL texts that the parser's tests and the check against libcurl both read, each with the
// serialisation the URL Standard gives it (web_url_examples.inc, made by web_url_examples.mjs).
#pragma once

#include <string_view>

namespace yeru::testing {

struct WebUrlExample {
  std::string_view input;  // it may hold NUL
  const char* base;        // nullptr: none
  const char* serialised;  // nullptr: refused
};

namespace web_url_example_table {
using namespace std::string_view_literals;
inline constexpr WebUrlExample web_url_examples[] = {
#include "config/url/web_url_examples.inc"
};
}  // namespace web_url_example_table

using web_url_example_table::web_url_examples;

}  // namespace yeru::testing
