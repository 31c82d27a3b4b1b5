#include "framework/channel.hpp"

#include "core/args.hpp"
#include "core/json_limits.hpp"
#include "framework/webview.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>

namespace yeru::framework {

struct Channel::Shared {
  std::weak_ptr<Webview> webview;
  PageNumber page;
  std::uint32_t id;
  // Held while a message is queued, so that two threads' messages cannot swap places
  // between serialising and queueing.
  std::mutex order;
  // Bytes of paced messages posted but not yet delivered or dropped.
  std::mutex backlog_mutex;
  std::condition_variable drained;
  std::size_t backlog = 0;
};

Channel::Channel(std::weak_ptr<Webview> webview, PageNumber page, std::uint32_t id)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->webview = std::move(webview);
  m_shared->page = page;
  m_shared->id = id;
}

Channel::Channel(const std::shared_ptr<Webview>& webview, std::uint32_t id)
    : Channel(webview, webview ? webview->page() : 0, id) {}

std::uint32_t Channel::id() const { return m_shared->id; }

Status Channel::send(const Json& message) const {
  std::string text = TRY(dump_json_to_send(message));
  std::lock_guard lock(m_shared->order);
  auto webview = m_shared->webview.lock();
  if (!webview) return Error{webview_closed_text};
  return webview->post_channel_message(m_shared->page, m_shared->id, std::move(text));
}

Status Channel::send_paced(const Json& message) const {
  std::vector<std::string> messages;
  messages.push_back(TRY(dump_json_to_send(message)));
  return send_paced_texts(std::move(messages));
}

Status Channel::send_paced_texts(std::vector<std::string> messages_json) const {
  std::size_t size = 0;
  for (const auto& message : messages_json) size += message.size();
  {
    std::unique_lock lock(m_shared->backlog_mutex);
    // One batch larger than the whole limit still goes once the backlog is empty.
    m_shared->drained.wait(lock, [&] {
      return m_shared->backlog == 0 || m_shared->backlog + size <= paced_backlog_bytes;
    });
    m_shared->backlog += size;
  }
  // Let go with the posted task, whether it ran or was dropped with the loop.
  std::shared_ptr<void> ticket(nullptr, [shared = m_shared, size](void*) {
    std::lock_guard lock(shared->backlog_mutex);
    shared->backlog -= size;
    shared->drained.notify_all();
  });
  std::lock_guard lock(m_shared->order);
  auto webview = m_shared->webview.lock();
  if (!webview) return Error{webview_closed_text};
  return webview->post_channel_messages(m_shared->page, m_shared->id, std::move(messages_json), std::move(ticket));
}

Result<std::uint32_t> parse_channel_reference(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a channel reference");
  const auto& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(channel_reference_prefix)) {
    return invalid_type(value, "a channel reference");
  }
  const char* first = text.data() + channel_reference_prefix.size();
  const char* last = text.data() + text.size();
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last || first == last) return invalid_type(value, "a channel reference");
  return id;
}

}  // namespace yeru::framework
