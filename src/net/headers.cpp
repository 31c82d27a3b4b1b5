// Apart from the client: the engine uses it too, and its module takes in nothing of the client.

#include "net/http_client.hpp"

#include "core/ascii.hpp"

#include <algorithm>

namespace yeru::net {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), header.name.begin(),
                   [](char a, char b) { return ascii_lower(a) == ascii_lower(b); })) {
      return std::string_view(header.value);
    }
  }
  return std::nullopt;
}

}  // namespace yeru::net
