#pragma once
// The global-shortcut plugin of the in-memory desktop: no key is grabbed, every registration
// succeeds and is remembered, so that the commands behave as on a desktop where no other
// program holds the keys.

#include "framework/global_shortcut.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace yeru::framework {

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  static std::shared_ptr<HeadlessShortcuts> create() { return std::shared_ptr<HeadlessShortcuts>(new HeadlessShortcuts); }

  Status register_shortcut(const GlobalShortcut& shortcut) override;
  Status unregister_all() override;

  // What is grabbed now, in the order it was registered. Any thread.
  std::vector<GlobalShortcut> grabbed() const;

 private:
  HeadlessShortcuts() = default;

  mutable std::mutex m_mutex;  // guards m_grabbed
  std::vector<GlobalShortcut> m_grabbed;
};

}  // namespace yeru::framework
