#!/usr/bin/env bash
# The tool runtime against the programs that do the same job, every side pinned to the same
# CPUs (CPUS, default 2-3) and the rounds interleaved (build/ must hold a release build;
# needs bsdtar, unzip, minisign):
#   1. unpacking an archive of 5,000 files, 80 MiB, as tar.gz and zip: unpack_tool_archive
#      against `bsdtar -xf` and `unzip -q`, all as whole processes (ROUNDS, default 10);
#   2. verifying a signed 1 MiB catalog: verify_catalog (signature, JSON reading and checks)
#      inside one process, which is how the program verifies, against `minisign -V` as a
#      whole process (VERIFY_ROUNDS, default 100; tool_runtime_cli time-verify).
# Each prints medians with the 10th and 90th percentiles; ratios are ours / theirs (times:
# lower is better).
#   bench/tool_runtime_vs_peers.sh [WORK_DIR]
set -euo pipefail
if [[ "${YERU_BENCH_PINNED:-}" != 1 ]]; then
  export YERU_BENCH_PINNED=1
  exec taskset -c "${CPUS:-2-3}" "$0" "$@"
fi
cd "$(dirname "$0")/.."
cli="$PWD/build/bench/tool_runtime_cli"
work="${1:-${TMPDIR:-/tmp}/yeru-tool-runtime-bench}"
mkdir -p "$work"
cd "$work"

if [[ ! -f tools.tar.gz ]]; then
  rm -rf src && mkdir -p src
  # 5,000 files in 50 folders, 16 KiB each on average: half random (incompressible), half text.
  python3 - <<'PY'
import os, random
random.seed(7)
words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu ".split()
for i in range(5000):
    folder = f"src/tool/lib{i % 50:02d}"
    os.makedirs(folder, exist_ok=True)
    size = random.randint(1, 32) * 1024
    if i % 2:
        data = os.urandom(size)
    else:
        data = b" ".join(random.choice(words) for _ in range(size // 5))[:size]
    with open(f"{folder}/file{i:05d}.bin", "wb") as out:
        out.write(data)
PY
  (cd src && bsdtar -czf ../tools.tar.gz tool && bsdtar --format zip -cf ../tools.zip tool)
fi
echo "unpacked: $(du -sh src | cut -f1), tar.gz $(du -h tools.tar.gz | cut -f1), zip $(du -h tools.zip | cut -f1)"

echo "CPUs $(taskset -pc $$ | sed 's/.*: //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# interleave ROUNDS NAME COMMAND [NAME COMMAND...]: each command ROUNDS times after an empty
# out/, the commands in turn (a different one first each round); prints each one's median,
# 10th and 90th percentile in ms, and sets medians[NAME].
declare -A medians
interleave() {
  local rounds=$1
  shift
  local -a names=() commands=()
  while (($#)); do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  local count=${#names[@]}
  local -a samples=()
  local round turn i start end
  for ((round = 0; round < rounds; round++)); do
    for ((turn = 0; turn < count; turn++)); do
      i=$(((turn + round) % count))
      rm -rf out && mkdir out
      start=$(date +%s%N)
      eval "${commands[$i]}" >/dev/null
      end=$(date +%s%N)
      samples[$i]+="$(((end - start) / 1000)) "
    done
  done
  for ((i = 0; i < count; i++)); do
    local line
    line=$(printf '%s\n' ${samples[$i]} | sort -n | awk '{v[NR] = $1} END {
      printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)] / 1000, v[int(NR * 0.1) + 1] / 1000, v[int(NR * 0.9)] / 1000}')
    read -r p50 p10 p90 <<<"$line"
    medians[${names[$i]}]=$p50
    printf '%-30s p50 %8s ms   p10 %8s   p90 %8s\n' "${names[$i]}" "$p50" "$p10" "$p90"
  done
}
ratio() { awk -v a="${medians[$1]}" -v b="${medians[$2]}" -v t="$3" 'BEGIN {printf "%s: %.2f\n", t, a / b}'; }

rounds=${ROUNDS:-10}
echo "== unpacking, $rounds interleaved rounds"
interleave "$rounds" \
  'unpack_tool_archive tar.gz' "'$cli' unpack tools.tar.gz tar.gz out" \
  'bsdtar -xf tar.gz' "bsdtar -xf tools.tar.gz -C out" \
  'unpack_tool_archive zip' "'$cli' unpack tools.zip zip out" \
  'bsdtar -xf zip' "bsdtar -xf tools.zip -C out" \
  'unzip -q zip' "unzip -q tools.zip -d out"
ratio 'unpack_tool_archive tar.gz' 'bsdtar -xf tar.gz' "ratio tar.gz, ours / bsdtar (lower is better)"
ratio 'unpack_tool_archive zip' 'bsdtar -xf zip' "ratio zip, ours / bsdtar (lower is better)"
ratio 'unpack_tool_archive zip' 'unzip -q zip' "ratio zip, ours / unzip (lower is better)"
rm -rf out

if [[ ! -f catalog.json.minisig ]]; then
  rm -f catalog.key catalog.pub
  minisign -G -W -p catalog.pub -s catalog.key > /dev/null
  "$cli" make-catalog catalog.json 1048576
  minisign -S -s catalog.key -m catalog.json > /dev/null
fi
key=$(sed -n 2p catalog.pub)
echo "== catalog verification"
"$cli" time-verify catalog.json catalog.json.minisig "$key" "${VERIFY_ROUNDS:-100}"
