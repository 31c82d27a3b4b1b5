// The program proper, loaded by the executable once it has claimed the single instance.

#include "shell/setup/run.hpp"

extern "C" [[noreturn]] __attribute__((visibility("default"))) void yeru_host_run(yeru::shell::HostStart* start) {
  yeru::shell::run(start->argc, start->argv, start->claim);
}
