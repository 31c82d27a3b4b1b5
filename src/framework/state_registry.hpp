#pragma once
// Managed state: one shared value per type, registered once at start-up and reached by type
// from commands and handlers for the life of the process.

#include "core/result.hpp"
#include "core/text_format.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yeru::framework {

class StateRegistry {
 public:
  // Refuses a second value of the same type.
  template <class T>
  Status manage(std::shared_ptr<T> state) {
    std::lock_guard lock(m_mutex);
    const std::type_index key(typeid(T));
    if (m_states.contains(key)) {
      return Error{format_text("state of type {} is already managed", key.name())};
    }
    m_states.emplace(key, std::move(state));
    m_order.push_back(key);
    return ok_status();
  }

  // The value, or null when no value of this type was registered.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(m_mutex);
    const auto entry = m_states.find(std::type_index(typeid(T)));
    if (entry == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(entry->second);
  }

  // The value; a missing registration is a program fault, thrown as std::logic_error so the
  // dispatcher can answer it instead of ending the process. Commands reach their state on
  // every call, so no owner is copied: the registry keeps the value for the application's life.
  template <class T>
  T& get() const {
    {
      std::lock_guard lock(m_mutex);
      const auto entry = m_states.find(std::type_index(typeid(T)));
      if (entry != m_states.end()) return *static_cast<T*>(entry->second.get());
    }
    throw std::logic_error(format_text("state of type {} is not managed", typeid(T).name()));
  }

  // Types in the order they were registered.
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lock(m_mutex);
    return m_order;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
  std::vector<std::type_index> m_order;
};

}  // namespace yeru::framework
