#include "tool_runtime/catalog.hpp"

#include "tool_runtime/embedded_texts.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace yeru::tool_runtime {

namespace {

// The current catalog behind its own reader-writer lock, created from the snapshot by its
// first user (a function-local static: concurrent first users wait for the one parse).
struct CurrentCatalog {
  std::shared_mutex mutex;
  Catalog value;
};

Catalog parse_snapshot() {
  auto parsed = parse_catalog(builtin_catalog_json);
  if (!parsed) {
    // A fault of the build itself: the program cannot offer tools without its catalog.
    std::fprintf(stderr, "tools/catalog.json 无效: %s\n", parsed.error().c_str());
    std::abort();
  }
  return std::move(parsed).value();
}

CurrentCatalog& current() {
  static CurrentCatalog catalog{{}, parse_snapshot()};
  return catalog;
}

}  // namespace

std::string_view platform_key() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

std::string_view default_resolve() { return "prefer-system"; }

std::string_view builtin_catalog_text() { return builtin_catalog_json; }

Catalog current_catalog() {
  CurrentCatalog& catalog = current();
  std::shared_lock lock(catalog.mutex);
  return catalog.value;
}

void install_catalog(Catalog catalog) {
  CurrentCatalog& target = current();
  Catalog previous;
  {
    std::unique_lock lock(target.mutex);
    previous = std::exchange(target.value, std::move(catalog));
  }
  // The old value is released outside the lock.
}

}  // namespace yeru::tool_runtime
