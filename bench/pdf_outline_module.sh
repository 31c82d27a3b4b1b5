#!/usr/bin/env bash
# The first outline write through the module the desktop program loads on first use
# (pdf_outline_cli_loaded) against the same write with the qpdf part linked in
# (pdf_outline_cli): each a fresh process writing 100 headings into a 50-page PDF, pinned to
# the same CPUs, interleaved (the side that goes first swaps each round). Reports, per side,
# the median and range of the write's own time (the loaded side's includes loading the
# module) and of the whole process from start to exit (the linked side loads qpdf at start).
#   bench/pdf_outline_module.sh [ROUNDS] [CPUS]     (default: 40 rounds on CPUs 2-3)
# Needs the build (./scripts/build.sh) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-40}
cpus=${2:-2-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench=build/bench
"$bench/pdf_outline_cli" make 50 "$work/in.pdf"

run() {  # side: prints "side write_ms process_ms"
  local started ended write
  started=$(date +%s%N)
  write=$(taskset -c "$cpus" "$bench/$1" timed 100 "$work/in.pdf" "$work/out-$1.pdf")
  ended=$(date +%s%N)
  echo "$1 $write $(( (ended - started) / 1000 ))"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  if (( round % 2 )); then run pdf_outline_cli; run pdf_outline_cli_loaded
  else run pdf_outline_cli_loaded; run pdf_outline_cli; fi
done >"$work/times"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
for field, title in ((1, "first write"), (2, "process start to exit")):
    sides = {}
    for row in rows:
        sides.setdefault(row[0], []).append(float(row[field]) / (1 if field == 1 else 1000))
    print(f"{title} (ms, median [low-high] of {len(rows) // 2} rounds):")
    for side, values in sides.items():
        print(f"  {side:24s} {statistics.median(values):8.2f} [{min(values):.2f}-{max(values):.2f}]")
    linked, loaded = statistics.median(sides["pdf_outline_cli"]), statistics.median(sides["pdf_outline_cli_loaded"])
    print(f"  loaded / linked: {loaded / linked:.2f}")
PY
