#!/usr/bin/env bash
# The workspace tree scan against `find` doing the same walk and the same per-entry status
# reads, on a generated tree of 100,000 notes in 10,100 folders, with a warm cache.
#   bench/scan_tree_bench.sh [TREE_FOLDER]     (default: /tmp/yeru-scan-bench; kept for reruns)
# Needs the build (./scripts/build.sh) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/tmp/yeru-scan-bench}
cli=build/bench/scan_tree_cli

if [[ ! -f "$tree/.complete" ]]; then
  echo "generating $tree: 100 folders of 100 folders, 10 notes in each of those"
  rm -rf "$tree"
  mkdir -p "$tree"
  (
    cd "$tree"
    for i in $(seq -w 0 99); do for j in $(seq -w 0 99); do echo "d$i/e$j"; done; done | xargs mkdir -p
    for i in $(seq -w 0 99); do for j in $(seq -w 0 99); do for k in 0 1 2 3 4 5 6 7 8 9; do
      echo "d$i/e$j/note-$k.md"
    done; done; done | xargs touch
  )
  touch "$tree/.complete"
fi

entries=$("$cli" "$tree" | grep -o '"path"' | wc -l)
echo "scan_tree lists $entries entries"

# -N: no shell in between; both write their whole output, which hyperfine discards.
hyperfine --warmup 3 --runs "${RUNS:-20}" -N --output=null \
  --command-name scan_tree "$cli $tree" \
  --command-name find "find $tree -printf '%p %y %T@ %s\n'"
