// Runs the workspace tree scan once and writes its JSON answer to standard output, exactly
// what the scan_tree command answers, for timing against other tree walkers:
//   build/bench/scan_tree_cli ROOT [maxDepth] > /dev/null
// scan_tree_bench.sh runs it under hyperfine against `find`.

#include "workspace/tree_scan.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [maxDepth]\n", argv[0]);
    return 2;
  }
  yeru::workspace::ScanOptions options;
  if (argc > 2) options.max_depth = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto answer = yeru::workspace::scan_tree_json(argv[1], options);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
