#!/usr/bin/env bash
# Writing the document information and an outline of 5,000 headings into a 2,000-page PDF,
# against the qpdf program rewriting the same file (the same library, the same reading and
# writing, no outline), side by side with hyperfine; then the peak memory of each.
#   bench/pdf_outline_vs_qpdf.sh [WORK_FOLDER]     (default: a fresh temporary folder)
# Needs the build (./scripts/build.sh), hyperfine, qpdf and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
cli=build/bench/pdf_outline_cli
pages=2000
bookmarks=5000

"$cli" make "$pages" "$work/in.pdf"
echo "input: $(stat -c %s "$work/in.pdf") bytes, $(pdfinfo "$work/in.pdf" | sed -n 's/^Pages: *//p') pages"

compare() {
  hyperfine --warmup 2 --runs "${RUNS:-15}" -N \
    --command-name "outline ($bookmarks headings)" "$cli outline $bookmarks $work/in.pdf $work/out.pdf" \
    --command-name "qpdf rewrite" "qpdf $work/in.pdf $work/qpdf.pdf"
}
echo "== as installed"
compare
# The qpdf program frees and takes back heap all through the write, and glibc hands it to
# the system and asks for it again each time (thousands of brk calls); with a heap pad of
# 64 MiB both sides do the PDF work alone.
echo "== both with a 64 MiB heap pad (GLIBC_TUNABLES=glibc.malloc.top_pad=67108864)"
GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 compare

echo "outline items written: $(qpdf --json=2 --json-key=outlines "$work/out.pdf" | grep -c '"title"')"
for run in "outline:$cli outline $bookmarks $work/in.pdf $work/out.pdf" "qpdf:qpdf $work/in.pdf $work/qpdf.pdf"; do
  name=${run%%:*}
  peak=$( { /usr/bin/time -f '%M' ${run#*:} >/dev/null; } 2>&1 | tail -1)
  echo "peak memory of $name: ${peak} KiB"
done
