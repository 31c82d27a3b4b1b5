#pragma once
// The user's secret store: items found by a schema name and text attributes, each holding one
// secret of any bytes. On Linux it is the desktop's Secret Service; the seam is what a port to
// another system replaces.
//
// Every operation completes later, exactly once, through its callback, which may run on a
// thread of the store's own: the service may have to ask the user to unlock it, and no
// caller (least of all the window thread) may wait for that. There is never a fallback to a
// plain file: when no store answers, the operation fails.

#include "core/result.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace yeru::platform {

enum class SecretFailure {
  unavailable,  // no store answers, or it is locked and was not unlocked
  failed,       // the store answered with an error
  invalid,      // the request itself cannot be stored (an attribute with NUL, an empty schema)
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

  // Each call checks the query first and fails it at once (through `done`) when the schema is
  // empty or a name or value holds NUL, which the service's attribute texts cannot carry.
  // Any thread.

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
};

}  // namespace yeru::platform
