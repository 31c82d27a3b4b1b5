#pragma once
// The start-up sweep of leftovers that saves of the program's records left when the program
// was killed before their rename (core/stored_file.hpp says which entries count).

#include "framework/path_resolver.hpp"

namespace yeru::shell {

// Sweeps the folders that hold the program's records once: the application folder (devices,
// sign-in, window state) and the tool catalog's cache. The web view's own data is not ours
// to clean. Start-up calls it once, before the records are written; blocks on the disk.
void sweep_stale_temporaries(const framework::PathResolver& paths);

}  // namespace yeru::shell
