/*
 * Delivers the answer of a call through one sink, at most once however many copies of the resolver
 * exist. The copies share one state whose atomic flag decides who may call the sink, and the
 * resolve and reject methods all end in the same settle. When the last copy goes with the flag
 * still clear, the destructor of that state sends the rejection itself.
 */
#include "core/answer.hpp"

#include "core/json_limits.hpp"

namespace yeru {

struct Resolver::Shared {
  Shared(Sink sink_in, std::string abandoned_in, AbandonedText make_text_in)
      : sink(std::move(sink_in)), abandoned(std::move(abandoned_in)), make_text(make_text_in) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  Sink sink;
  std::string abandoned;  // the abandoned text, or its subject when make_text is set
  AbandonedText make_text;
  std::atomic<bool> settled{false};

  bool settle(Answer&& answer) {
    // The flag is set before the sink runs, so of two threads settling at once only one goes on.
    // If the sink throws, the call still counts as settled and the destructor sends nothing more.
    if (settled.exchange(true, std::memory_order_acq_rel)) return false;
    sink(std::move(answer));
    return true;
  }

  ~Shared() {
    if (settled.load(std::memory_order_acquire)) return;
    try {
      sink(ErrorAnswer{make_text != nullptr ? make_text(abandoned) : std::move(abandoned)});
    } catch (...) {
      // A destructor must not throw; the page is gone if its sink fails.
    }
  }
};

Resolver::Resolver(Sink sink, std::string abandoned_text)
    : m_shared(std::make_shared<Shared>(std::move(sink), std::move(abandoned_text), nullptr)) {}

Resolver::Resolver(Sink sink, std::string subject, AbandonedText abandoned_text)
    : m_shared(std::make_shared<Shared>(std::move(sink), std::move(subject), abandoned_text)) {}

bool Resolver::settle(Answer answer) const { return m_shared->settle(std::move(answer)); }

bool Resolver::resolve(const Json& value) const {
  auto text = dump_json_to_send(value);
  // A value that fails to serialise still settles the call, so true from resolve can also mean
  // that the error was sent.
  if (!text) return settle(ErrorAnswer{text.error()});
  return settle(JsonAnswer{std::move(*text)});
}

bool Resolver::resolve_null() const { return settle(JsonAnswer{"null"}); }

bool Resolver::resolve_bytes(Bytes bytes) const { return settle(BytesAnswer{std::move(bytes)}); }

bool Resolver::reject(std::string text) const { return settle(ErrorAnswer{std::move(text)}); }

bool Resolver::settled() const { return m_shared->settled.load(std::memory_order_acquire); }

void respond(const Resolver& resolver, const Status& status) {
  if (status) {
    resolver.resolve_null();
  } else {
    resolver.reject(status.error());
  }
}

void respond(const Resolver& resolver, const Result<Json>& result) {
  if (result) {
    resolver.resolve(*result);
  } else {
    resolver.reject(result.error());
  }
}

void respond_optional_string(const Resolver& resolver, const Result<std::optional<std::string>>& result) {
  if (!result) {
    resolver.reject(result.error());
  } else if (!result->has_value()) {
    resolver.resolve_null();
  } else {
    // Wrapping in Json quotes and escapes the text: abc is sent as "abc".
    resolver.resolve(Json(**result));
  }
}

}  // namespace yeru
