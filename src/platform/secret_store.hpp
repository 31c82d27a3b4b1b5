#pragma once
// The user's secret store: items found by a schema name and text attributes, each holding one
// secret of any bytes. On Linux it is the desktop's Secret Service; the seam is what a port to
// another system replaces.
//
// Every operation completes later, exactly once, through its callback, which may run on a
// thread of the store's own: the service may have to ask the user to unlock it, and no
// caller (least of all the window thread) may wait for that. There is never a fallback to a
// plain file: when no store answers, the operation fails.
//
// Operations take turns in one queue per store (one store per process): each starts when the
// one before it has answered, so they settle in the order they were called, and a delete
// right after a store can never overtake it.
//
// A store that leaves an operation unanswered past its deadline is hung: that operation
// answers `timed_out`, and so do, at once, the operations then waiting behind it, which
// would otherwise each wait out a deadline of their own. An operation called after that is
// tried anew.

#include "core/result.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::platform {

enum class SecretFailure {
  unavailable,  // no store answers, or it is locked and was not unlocked
  failed,       // the store answered with an error
  invalid,      // the request itself cannot be stored (an attribute with NUL, an empty schema)
  timed_out,    // the store did not answer in time: whether the operation took effect is unknown
};

struct SecretError {
  SecretFailure kind;
  std::string message;
};

template <class T>
using SecretResult = Result<T, SecretError>;

// Which items an operation addresses: all items of the schema whose attributes equal these.
struct SecretQuery {
  std::string schema;  // such as "com.yeru.editor.Secret"
  std::map<std::string, std::string> attributes;
};

using SecretStoreDone = std::function<void(SecretResult<bool>)>;                       // true
using SecretLookupDone = std::function<void(SecretResult<std::optional<std::string>>)>;  // none: no item
using SecretRemoveDone = std::function<void(SecretResult<bool>)>;                      // false: no item

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Each call checks the query first, in its turn, and fails it (through `done`) when the
  // schema is empty or a name or value holds NUL, which the service's attribute texts cannot
  // carry. Any thread; `done` may call the store again.

  // Stores `secret` under the query's attributes with a label the user sees in the keyring's
  // own tools, replacing an item with the same attributes.
  void store(SecretQuery query, std::string label, std::string secret, SecretStoreDone done);
  // The secret of the item with these attributes, or none.
  void lookup(SecretQuery query, SecretLookupDone done);
  // Deletes the items with these attributes; answers whether there was one.
  void remove(SecretQuery query, SecretRemoveDone done);

 protected:
  SecretStore() = default;
  // Called with a checked query; each must call `done` exactly once.
  virtual void do_store(const SecretQuery& query, const std::string& label, std::string secret,
                        SecretStoreDone done) = 0;
  virtual void do_lookup(const SecretQuery& query, SecretLookupDone done) = 0;
  virtual void do_remove(const SecretQuery& query, SecretRemoveDone done) = 0;

 private:
  // An operation of the queue: `run` must call `finished` once, after its caller was
  // answered; `fail` answers the caller without running it.
  struct QueuedOperation {
    std::function<void(std::function<void()> finished)> run;
    std::function<void(const SecretError&)> fail;
  };
  template <class Value>
  void enqueue(const SecretQuery& query, std::function<void(SecretResult<Value>)> done,
               std::function<void(std::function<void(SecretResult<Value>)> answer)> start);
  void finish_one();
  std::deque<QueuedOperation> take_waiting();
  // Starts waiting operations while none is in flight; called with the lock held.
  void start_waiting(std::unique_lock<std::mutex>& lock);

  std::mutex m_queue_mutex;
  std::deque<QueuedOperation> m_waiting;
  bool m_busy = false;      // an operation has started and not yet answered
  bool m_starting = false;  // a thread is inside start_waiting
};

}  // namespace yeru::platform
