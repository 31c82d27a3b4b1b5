#pragma once
// The secret store on the desktop's Secret Service (org.freedesktop.secrets on the session
// bus), through libsecret's asynchronous calls. The calls run on a GLib main loop of the
// store's own thread, so they neither need nor disturb the window thread's loop, and their
// answers arrive on that thread. One connection and session serve every call while the
// service's process lives; a service that was restarted gets a new session, and a call
// that failed for the old one is made once more on it.
//
// A call the service leaves unanswered for `answer_deadline` (a keyring that hangs) answers
// that it timed out; the time the user spends at the service's unlock prompt does not count.

#include "platform/secret_store.hpp"

#include <chrono>
#include <memory>

namespace yeru::platform {

class LibsecretStore final : public SecretStore {
 public:
  // As long as D-Bus lets a call wait by default.
  static constexpr std::chrono::milliseconds default_answer_deadline{25000};

  // Starts the store's thread; nothing talks to the bus until the first call.
  static std::shared_ptr<LibsecretStore> create(std::chrono::milliseconds answer_deadline = default_answer_deadline);
  // Ends the thread; calls still in flight are dropped unanswered.
  ~LibsecretStore() override;

  struct Loop;
  struct Connection;

 protected:
  void do_store(const SecretQuery& query, const std::string& label, std::string secret,
                SecretStoreDone done) override;
  void do_lookup(const SecretQuery& query, SecretLookupDone done) override;
  void do_remove(const SecretQuery& query, SecretRemoveDone done) override;

 private:
  LibsecretStore(std::shared_ptr<Loop> loop, std::chrono::milliseconds answer_deadline);
  std::shared_ptr<Loop> m_loop;
  std::chrono::milliseconds m_answer_deadline;
  std::shared_ptr<Connection> m_connection;  // used on the loop's thread only
};

}  // namespace yeru::platform
