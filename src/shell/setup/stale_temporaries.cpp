#include "shell/setup/stale_temporaries.hpp"

#include "core/stored_file.hpp"
#include "tool_runtime/catalog_loading.hpp"

namespace yeru::shell {

void sweep_stale_temporaries(const framework::PathResolver& paths) {
  // Each save also removes its own record's leftovers; this catches records that are
  // rarely or never saved again.
  if (auto folder = paths.app_data_dir()) remove_stale_temporaries(*folder);
  if (auto catalog = tool_runtime::catalog_cache_paths(paths)) remove_stale_temporaries(catalog->catalog.parent_path());
}

}  // namespace yeru::shell
