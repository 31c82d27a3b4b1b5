/*
 * Keeps a mutex-guarded map from operation name to error text; a scripted failure is only looked
 * up, not used up, so it repeats until cleared.
 */
#include "framework/headless/failure_script.hpp"

namespace yeru::framework {

void FailureScript::fail(std::string operation, std::string error_text) {
  std::lock_guard lock(m_mutex);
  // Scripting the same operation twice keeps the later text.
  m_failures.insert_or_assign(std::move(operation), std::move(error_text));
}

void FailureScript::clear(const std::string& operation) {
  std::lock_guard lock(m_mutex);
  m_failures.erase(operation);
}

std::optional<std::string> FailureScript::failure_of(const std::string& operation) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_failures.find(operation);
  if (found == m_failures.end()) return std::nullopt;
  return found->second;
}

}  // namespace yeru::framework
