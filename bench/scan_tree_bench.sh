#!/usr/bin/env bash
# The workspace tree scan against `find` doing the same walk and the same per-entry status
# reads (-printf with type, time and size), on a generated tree of 100,000 notes in 10,100
# folders, warm cache. Both run as a process pinned to the same CPUs, in alternating rounds
# (the side that goes first swaps each round), writing their whole output to /dev/null: ours
# the scan_tree command's JSON answer (build/bench/scan_tree_cli), find its lines. Prints each
# side's median time [lowest-highest round] and ours/find, the ratio of the times (below 1:
# ours is faster), median [range of the per-round ratios].
#   bench/scan_tree_bench.sh [TREE_FOLDER] [ROUNDS] [CPUS]
#   (defaults: /tmp/yeru-scan-bench, kept for reruns; 15 rounds; CPUs 0-3)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/tmp/yeru-scan-bench}
rounds=${2:-15}
cpus=${3:-0-3}
cli=$PWD/build/bench/scan_tree_cli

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
lines=$(find "$tree" -mindepth 1 -printf '%p %y %T@ %s\n' | grep -vc '/\.complete ')
echo "scan_tree lists $entries entries, find $lines (besides the tree's .complete marker)"

# Milliseconds one run of the command takes (bash's microsecond clock around it).
time_ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$(((${end/./} - ${start/./}) / 1000)).$(((${end/./} - ${start/./}) % 1000 / 100))"
}

# "median [low-high]" of the numbers on standard input, each with the printf format $1.
summary() { sort -g | awk -v f="$1" '{ v[NR] = $1 } END { printf f " [" f "-" f "]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

ours=(taskset -c "$cpus" "$cli" "$tree")
find=(taskset -c "$cpus" find "$tree" -printf '%p %y %T@ %s\n')
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); CPUs $cpus, $rounds rounds"
"${ours[@]}" >/dev/null
"${find[@]}" >/dev/null  # warm both
ours_times=() find_times=() ratios=()
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    o=$(time_ms "${ours[@]}")
    f=$(time_ms "${find[@]}")
  else
    f=$(time_ms "${find[@]}")
    o=$(time_ms "${ours[@]}")
  fi
  ours_times+=("$o") find_times+=("$f")
  ratios+=("$(awk -v o="$o" -v f="$f" 'BEGIN { printf "%.3f", o / f }')")
done
printf 'scan_tree %s ms  find %s ms  ours/find %s\n' "$(printf '%s\n' "${ours_times[@]}" | summary %.1f)" \
  "$(printf '%s\n' "${find_times[@]}" | summary %.1f)" "$(printf '%s\n' "${ratios[@]}" | summary %.2f)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
