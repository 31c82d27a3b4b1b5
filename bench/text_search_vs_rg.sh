#!/usr/bin/env bash
# scan_workspace_text against ripgrep walking the notes folder (which holds exactly the listed
# notes), on generated workspaces of 20,000 and 100,000 notes, five patterns each. Both run
# as a process pinned to the same CPUs with the same number of threads, warm cache, in
# alternating rounds (the side that goes first swaps each round); ours writes the command's
# JSON answer, ripgrep its per-file counts. Checks first that both count the same matches.
# Last for each workspace, the notes' reads alone against ripgrep: the floor of the search.
# Prints each side's median time [lowest-highest round] and ours/ripgrep, the ratio of the
# times (below 1: ours is faster), median [range of the per-round ratios].
#   bench/text_search_vs_rg.sh [CORPUS_PARENT] [ROUNDS] [CPUS]
#   (defaults: ${TMPDIR:-/tmp}, 11 rounds, CPUs 0-3; build/ must hold a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/build/bench/text_search_bench"
parent="${1:-${TMPDIR:-/tmp}}"
rounds="${2:-11}"
cpus="${3:-0-3}"
workers=$(taskset -c "$cpus" nproc)
((workers > 8)) && workers=8

patterns=(
  'meeting'                          # a literal
  '(?i)project|deadline|review'      # a case-insensitive alternation
  '会议记录'                          # a CJK literal
  '[0-9]{4}-[0-9]{2}-[0-9]{2}'       # a character class
  '[a-z]+'                           # a dense pattern: millions of matches
)

# Milliseconds one run of the command takes (bash's microsecond clock around it).
time_ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$(((${end/./} - ${start/./}) / 1000)).$(((${end/./} - ${start/./}) % 1000 / 100))"
}

# "median [low-high]" of the numbers on standard input, each with the printf format $1.
summary() { sort -g | awk -v f="$1" '{ v[NR] = $1 } END { printf f " [" f "-" f "]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# Times ours_cmd against rg_cmd (arrays set by the caller) in alternating rounds; prints one row.
compare() {
  local label=$1 ours_times=() rg_times=() ratios=() round o r
  "${ours_cmd[@]}" >/dev/null
  "${rg_cmd[@]}" >/dev/null  # warm both
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      o=$(time_ms "${ours_cmd[@]}")
      r=$(time_ms "${rg_cmd[@]}")
    else
      r=$(time_ms "${rg_cmd[@]}")
      o=$(time_ms "${ours_cmd[@]}")
    fi
    ours_times+=("$o") rg_times+=("$r")
    ratios+=("$(awk -v o="$o" -v r="$r" 'BEGIN { printf "%.3f", o / r }')")
  done
  printf '%s  ours %s ms  ripgrep %s ms  ours/ripgrep %s\n' "$label" \
    "$(printf '%s\n' "${ours_times[@]}" | summary %.1f)" "$(printf '%s\n' "${rg_times[@]}" | summary %.1f)" \
    "$(printf '%s\n' "${ratios[@]}" | summary %.2f)"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); CPUs $cpus, $workers threads each, $rounds rounds"
for notes in 20000 100000; do
  corpus="$parent/yeru-search-$notes"
  if [[ ! -f "$corpus/paths.txt" ]]; then
    mkdir -p "$corpus"
    "$bench" generate "$corpus" "$notes"
  fi
  cd "$corpus/notes"
  for pattern in "${patterns[@]}"; do
    ours_cmd=(taskset -c "$cpus" "$bench" search "$corpus" "$pattern")
    rg_cmd=(taskset -c "$cpus" rg --no-config --count-matches -j "$workers" -e "$pattern" .)
    ours_count=$("${ours_cmd[@]}" --total)
    rg_count=$("${rg_cmd[@]}" | awk -F: '{ total += $NF } END { print total + 0 }')
    if [[ "$ours_count" != "$rg_count" ]]; then
      echo "$notes notes, $pattern: counts differ (ours $ours_count, ripgrep $rg_count)" >&2
      exit 1
    fi
    compare "$(printf '%6d notes  %-30s %9d matches' "$notes" "$pattern" "$ours_count")"
  done
  # What no matching can take away: the reads alone (open, status, read, close per note, as
  # many threads) against ripgrep's whole search for the first pattern.
  ours_cmd=(taskset -c "$cpus" "$bench" read "$corpus")
  rg_cmd=(taskset -c "$cpus" rg --no-config --count-matches -j "$workers" -e "${patterns[0]}" .)
  compare "$(printf '%6d notes  %-48s' "$notes" "reads alone vs ripgrep's '${patterns[0]}'")"
  cd - >/dev/null
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
