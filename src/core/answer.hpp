#pragma once
// The answer of one command call and the one-shot channel that carries it back to the page.

#include "core/json.hpp"
#include "core/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace yeru {

// The three ways a call is settled.
struct JsonAnswer {
  std::string text;  // serialised JSON
};
struct BytesAnswer {
  Bytes bytes;
};
struct ErrorAnswer {
  std::string text;
};
using Answer = std::variant<JsonAnswer, BytesAnswer, ErrorAnswer>;

// Settles a call exactly once, from any thread. Copies share one call: the first settle wins
// and later ones are ignored (and report false). If every copy is dropped without a settle,
// the call is rejected with `abandoned_text` so that no page waits for ever.
class Resolver {
 public:
  using Sink = std::function<void(Answer)>;
  using AbandonedText = std::string (*)(std::string_view subject);

  Resolver(Sink sink, std::string abandoned_text);
  // The abandoned text made from `subject` only if the call is abandoned, which is rare: a
  // command's resolver keeps the command's name rather than a whole sentence for every call.
  Resolver(Sink sink, std::string subject, AbandonedText abandoned_text);

  // A value nested deeper than max_sent_json_depth rejects the call instead.
  bool resolve(const Json& value) const;
  bool resolve_null() const;
  bool resolve_bytes(Bytes bytes) const;
  bool reject(std::string text) const;
  bool settle(Answer answer) const;
  bool settled() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// For work that settles a call later, from a callback (a handler returns its answer instead,
// which framework::settle turns into the answer).
// A result that answers null on success.
void respond(const Resolver& resolver, const Status& status);
// A JSON result, or its error.
void respond(const Resolver& resolver, const Result<Json>& result);
// none answers null, a string the JSON string, an error the rejection.
void respond_optional_string(const Resolver& resolver, const Result<std::optional<std::string>>& result);

}  // namespace yeru
