#!/usr/bin/env bash
# scan_workspace_text against ripgrep on a generated workspace of 20,000 notes: the same
# files, the same thread count, five patterns. ripgrep runs twice: given the list of paths in
# one invocation, and walking the notes folder (which holds exactly those files). Checks
# first that both count the same matches, then times all three with hyperfine.
#   bench/text_search_vs_rg.sh [CORPUS_DIR]      (build/ must hold a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/build/bench/text_search_bench"
corpus="${1:-${TMPDIR:-/tmp}/yeru-search-corpus}"
if [[ ! -f "$corpus/paths.txt" ]]; then
  mkdir -p "$corpus"
  "$bench" generate "$corpus" 20000
fi
workers=$(nproc)
((workers > 8)) && workers=8
cd "$corpus/notes"

patterns=(
  'meeting'                          # a literal
  '(?i)project|deadline|review'      # a case-insensitive alternation
  '会议记录'                          # a CJK literal
  '[0-9]{4}-[0-9]{2}-[0-9]{2}'       # a character class
  '[a-z]+'                           # a dense pattern: millions of matches
)

for pattern in "${patterns[@]}"; do
  ours=$("$bench" search "$corpus" "$pattern" | sed -E 's/^matches ([0-9]+) .*/\1/')
  theirs=$(xargs -s 1900000 -d '\n' -a ../paths.txt rg --no-config --count-matches -j "$workers" -e "$pattern" -- |
    awk -F: '{ total += $NF } END { print total + 0 }')
  echo "== $pattern: $ours matches (ripgrep: $theirs)"
  if [[ "$ours" != "$theirs" ]]; then
    echo "counts differ" >&2
    exit 1
  fi
  hyperfine --style basic --warmup 2 --runs 15 \
    -n ripgrep-list "xargs -s 1900000 -d '\n' -a ../paths.txt rg --no-config --count-matches -j $workers -e '$pattern' --" \
    -n ripgrep-walk "rg --no-config --count-matches -j $workers -e '$pattern' ." \
    -n scan_workspace_text "'$bench' search '$corpus' '$pattern'" | grep -E 'Benchmark|Time|±|faster|slower'
done
