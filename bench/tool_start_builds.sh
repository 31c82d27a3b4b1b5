#!/usr/bin/env bash
# Spawn to first byte of a tool (`/bin/echo x` through tool processes, the supervisor's start
# included) in two builds, each its own tool_process_bench with its own supervisor beside it:
# ROUNDS rounds of A B B A (which build is A alternating), RUNS spawns per run. Prints each
# run's median, each round's ratio (second build / first, lower is better) and the median ratio
# with the lowest and highest.
#
#   taskset -c 0-3 bench/tool_start_builds.sh FIRST_BENCH SECOND_BENCH [RUNS=100] [ROUNDS=9]
#
# e.g. FIRST_BENCH a build of the main branch, SECOND_BENCH build/bench/tool_process_bench.
set -euo pipefail

first=$1
second=$2
runs=${3:-100}
rounds=${4:-9}

# The median ms of one run: the bench streams 1 MiB once (its first part), then times RUNS spawns.
median_of() {
  "$1" 1 "$runs" 1 2>/dev/null | sed -n 's/^spawn to first byte ([0-9]* runs): tool processes p50 \([0-9.]*\) ms.*/\1/p'
}

ratios=()
for round in $(seq 1 "$rounds"); do
  if (( round % 2 == 1 )); then
    a=$(median_of "$first"); b=$(median_of "$second"); b2=$(median_of "$second"); a2=$(median_of "$first")
  else
    b=$(median_of "$second"); a=$(median_of "$first"); a2=$(median_of "$first"); b2=$(median_of "$second")
  fi
  one=$(echo "($a + $a2) / 2" | bc -l)
  two=$(echo "($b + $b2) / 2" | bc -l)
  ratio=$(echo "$two / $one" | bc -l)
  ratios+=("$ratio")
  printf 'round %d: first %.3f ms, second %.3f ms, %.2fx\n' "$round" "$one" "$two" "$ratio"
done
sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
printf 'median ratio %.2fx (rounds %.2fx to %.2fx); load average %s\n' \
  "$(echo "$sorted" | sed -n "$(( (rounds + 1) / 2 ))p")" "$(echo "$sorted" | head -1)" "$(echo "$sorted" | tail -1)" \
  "$(cut -d' ' -f1 /proc/loadavg)"
