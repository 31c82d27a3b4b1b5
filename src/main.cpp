#include "shell/run.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A peer that hangs up mid-write (HTTP, LAN share, a tool's pipe) must cost one request,
  // not the process; tool processes get SIGPIPE back at its default when they start.
  std::signal(SIGPIPE, SIG_IGN);
  yeru::shell::run(argc, argv);
}
