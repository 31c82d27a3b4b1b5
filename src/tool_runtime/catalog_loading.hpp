#pragma once
// Loading this run's catalog: the verified cache in the application folder (refreshed in the
// background once it is 6 hours old), else the signed catalog from the download host, else
// the built-in snapshot stays. One load per run; no failure reaches the caller.

#include "framework/app.hpp"
#include "framework/path_resolver.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace yeru::tool_runtime {

inline constexpr std::uint64_t catalog_refresh_age_secs = 6 * 60 * 60;
inline constexpr std::uint64_t catalog_body_limit = 1024 * 1024;
inline constexpr std::uint64_t catalog_signature_limit = 64 * 1024;

// The most each cache file can hold when a fetch wrote it: the catalog as received, the
// signature's text (a 64 KiB body decodes to at most three bytes of UTF-8 a byte), and the
// meta record (a number, and room for keys a later version may add). A larger file is
// damaged and the catalog is fetched again, as for any cache that does not verify.
inline constexpr std::size_t catalog_cache_limit = catalog_body_limit;
inline constexpr std::size_t signature_cache_limit = 3 * catalog_signature_limit;
inline constexpr std::size_t meta_cache_limit = 64 * 1024;

struct CatalogCachePaths {
  std::filesystem::path catalog;    // tools/catalog.remote.json
  std::filesystem::path signature;  // tools/catalog.remote.sig
  std::filesystem::path meta;       // tools/catalog.remote.meta.json
};

// The cache files in the application folder's `tools`; creates nothing.
Result<CatalogCachePaths> catalog_cache_paths(const framework::PathResolver& paths);

// Any thread. Calls `done` (on a runtime thread, or at once when the catalog is settled)
// once this run's catalog is settled. Calls that arrive while a load is under way wait for
// that load instead of starting another.
void ensure_catalog(const framework::App& app, std::shared_ptr<ToolRuntime> state, std::function<void()> done);

// Any thread. Downloads the catalog and its signature, verifies them, makes the catalog
// current and rewrites the cache; `done` gets the failure's text or success, on a runtime
// thread.
void fetch_remote_catalog(const framework::App& app, const ToolEnvironment& environment,
                          std::function<void(Status)> done);

}  // namespace yeru::tool_runtime
