#pragma once
// A long call arrives in parts, each a request of its own. The engine copies every request
// body on the main thread before the bridge sees it; one body of many megabytes would hold
// the windows up for as long, a part of a few megabytes only briefly. The page's script
// sends the parts of one call in order, each once the one before was taken, and names them in
// the invoke address's query: "?call=<n>&part=<i>", with "&last" on the last part.

#include "core/result.hpp"
#include "framework/webview.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace yeru::framework {

struct CallPart {
  std::uint64_t call = 0;   // the call's number within its page
  std::uint64_t index = 0;  // 0 for the first part
  bool last = false;
  friend bool operator==(const CallPart&, const CallPart&) = default;
};

// The part a query names; none for an empty query (a call sent whole). A query of any other
// form is an error.
Result<std::optional<CallPart>> parse_call_part(std::string_view query);

// A page may leave calls unfinished (a part never sent, a page that hangs): at most this
// many per page, holding at most twice the limit of one call, are kept waiting for their
// next part.
inline constexpr std::size_t max_unfinished_calls = 32;

class CallParts {
 public:
  // Each call holds at most `max_call_bytes`, as a call sent whole does.
  explicit CallParts(std::size_t max_call_bytes) : m_max_call_bytes(max_call_bytes) {}

  // Adds the next part of a call of page `page` shown in `webview`; answers the whole body
  // once the last part is in, none before. A part out of order, or one that takes its call
  // past the limit or the page's unfinished calls past their bounds, fails and drops its
  // call. A part of a newer page of the webview drops the calls of older ones; a part of an
  // older page than one whose calls are held fails (its call is gone). Any thread.
  Result<std::optional<std::string>> add(const Webview* webview, PageNumber page, const CallPart& part,
                                         std::string text);
  // Drops every call of a webview whose page went away. Any thread.
  void forget(const Webview* webview);

 private:
  struct Assembly {
    std::string text;
    std::uint64_t next = 0;  // parts are counted past 32 bits, never round to 0 again
  };
  using Key = std::tuple<const Webview*, PageNumber, std::uint64_t>;

  const std::size_t m_max_call_bytes;
  mutable std::mutex m_mutex;  // guards m_calls
  std::map<Key, Assembly> m_calls;
};

}  // namespace yeru::framework
