#pragma once
// Scripted failures of the in-memory desktop: a test names an operation and the error text
// it must answer until cleared.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::framework {

// Operation names for scripted failures and the call log are the public names of the
// Window and Webview operations ("show", "is_visible", "set_position", "reload", ...).
class FailureScript {
 public:
  void fail(std::string operation, std::string error_text);
  void clear(const std::string& operation);
  std::optional<std::string> failure_of(const std::string& operation) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_failures;
};

}  // namespace yeru::framework
