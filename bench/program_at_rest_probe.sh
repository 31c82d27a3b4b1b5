#!/usr/bin/env bash
# The main process of the desktop program at rest: which of the libraries that modules loaded
# on first use keep out of the start are mapped, and its memory, for each program given
# (for instance a build from before a change and one after), started in turn in a home of its
# own, pinned to CPUS, and looked at WAIT seconds after the start.
#   tests/support/run_with_display.sh --wm bench/program_at_rest_probe.sh ROUNDS CPUS PROGRAM...
#   (WAIT=5 by default; LIBS, a regular expression of library names, by default qpdf|gnutls|curl|jpeg)
# One line per start: PSS and private memory from /proc/PID/smaps_rollup, the PSS of libqpdf's
# mappings from /proc/PID/smaps, and the libraries of interest that are mapped; then per
# program the medians [lowest-highest], and the median of the round-by-round differences from
# the first program. PSS shares pages with every other process that maps them: on a busy
# machine the paired differences say more than the medians.
set -euo pipefail
rounds=$1
cpus=$2
shift 2
libs=${LIBS:-qpdf|gnutls|curl|jpeg}
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  for program in "$@"; do
    home=$(mktemp -d)
    mkdir -m 700 "$home/run"
    HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
      XDG_CACHE_HOME=$home/cache taskset -c "$cpus" "$program" >"$home/log" 2>&1 &
    pid=$!
    sleep "${WAIT:-5}"
    mapped=$(grep -oE "lib($libs)[^/ ]*\.so[.0-9]*" "/proc/$pid/maps" | sort -u | tr '\n' ' ' || true)
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    private=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' "/proc/$pid/smaps_rollup")
    qpdf=$(awk '/^[0-9a-f]+-[0-9a-f]+ / {lib = ($6 ~ /libqpdf/)} /^Pss:/ && lib {s += $2} END {print s + 0}' \
      "/proc/$pid/smaps")
    echo "round=$round program=$program pss_kib=$pss private_kib=$private libqpdf_pss_kib=$qpdf mapped=[$mapped]" |
      tee -a "$lines"
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$lines" <<'PY'
import re, statistics, sys
starts = [dict(re.findall(r"(\w+)=(\S+)", line)) for line in open(sys.argv[1])]
programs = list(dict.fromkeys(start["program"] for start in starts))
for key in ("pss_kib", "private_kib", "libqpdf_pss_kib"):
    values = {p: [int(s[key]) for s in starts if s["program"] == p] for p in programs}
    print(key)
    for p in programs:
        v = values[p]
        line = f"  {p}: {statistics.median(v):.0f} [{min(v)}-{max(v)}]"
        if p != programs[0]:
            differences = [b - a for a, b in zip(values[programs[0]], v)]
            low, high = min(differences), max(differences)
            line += f", minus the first, paired: {statistics.median(differences):.0f} [{low}-{high}]"
        print(line)
PY
