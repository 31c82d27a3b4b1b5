#pragma once
// A secret store in memory, for tests of what happens before and around the store: it
// answers on a thread of its own, as a real one does, and counts the calls that reached it.

#include "platform/secret_store.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace yeru::testing {

class MemorySecretStore final : public platform::SecretStore {
 public:
  int calls() const { return m_calls.load(); }
  std::map<std::map<std::string, std::string>, std::string> items() const {
    std::lock_guard lock(m_mutex);
    return m_items;
  }

 protected:
  void do_store(const platform::SecretQuery& query, const std::string&, std::string secret,
                platform::SecretStoreDone done) override {
    later([this, key = key_of(query), secret = std::move(secret), done = std::move(done)] {
      std::lock_guard lock(m_mutex);
      m_items[key] = secret;
      done(true);
    });
  }
  void do_lookup(const platform::SecretQuery& query, platform::SecretLookupDone done) override {
    later([this, key = key_of(query), done = std::move(done)] {
      std::optional<std::string> found;
      {
        std::lock_guard lock(m_mutex);
        if (auto item = m_items.find(key); item != m_items.end()) found = item->second;
      }
      done(found);
    });
  }
  void do_remove(const platform::SecretQuery& query, platform::SecretRemoveDone done) override {
    later([this, key = key_of(query), done = std::move(done)] {
      std::lock_guard lock(m_mutex);
      done(m_items.erase(key) > 0);
    });
  }

 private:
  static std::map<std::string, std::string> key_of(const platform::SecretQuery& query) {
    auto key = query.attributes;
    key["xdg:schema"] = query.schema;
    return key;
  }
  template <class Work>
  void later(Work work) {
    ++m_calls;
    std::thread(std::move(work)).detach();
  }

  mutable std::mutex m_mutex;
  std::map<std::map<std::string, std::string>, std::string> m_items;
  std::atomic<int> m_calls{0};
};

}  // namespace yeru::testing
