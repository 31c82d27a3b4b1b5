#include "shell/process_start.hpp"

#include <cstdio>

// The desktop program needs the GTK backend, which is not part of this build yet; until then
// the executable records its start and says so.
int main() {
  yeru::shell::record_process_start();
  std::puts("Yeru native host: the desktop windows are not built yet; run the test suite (see README.md).");
  return 0;
}
