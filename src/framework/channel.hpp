#pragma once
// A channel the page created for one call (streamed tool output). Messages reach the page in
// the order they were sent, from whichever threads send them.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::framework {

class Webview;
using PageNumber = std::uint64_t;

class Channel {
 public:
  // A channel of the page `page` of `webview`.
  Channel(std::weak_ptr<Webview> webview, PageNumber page, std::uint32_t id);
  // A channel of the page `webview` shows now.
  Channel(const std::shared_ptr<Webview>& webview, std::uint32_t id);

  std::uint32_t id() const;
  // Fails once the webview or its page is gone, or when the message is nested too deeply.
  Status send(const Json& message) const;
  // The same, but first waits while more than `paced_backlog_bytes` of this channel's
  // messages are still on their way to the page: a fast producer (a tool's output) is slowed
  // to the page's pace instead of filling memory. Not from the main thread.
  Status send_paced(const Json& message) const;
  // send_paced for messages the caller has already written as compact JSON text (a tool's
  // output, written without building a Json value per chunk); they reach the page in order,
  // in one visit to its thread. The caller vouches that each one is a JSON object.
  Status send_paced_texts(std::vector<std::string> messages_json) const;

  static constexpr std::size_t paced_backlog_bytes = 4 * 1024 * 1024;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// How the page writes a channel in the arguments: the string "__CHANNEL__:<id>".
inline constexpr std::string_view channel_reference_prefix = "__CHANNEL__:";

// The channel id of a reference, or the reason it is not one.
Result<std::uint32_t> parse_channel_reference(const Json& value);

}  // namespace yeru::framework
