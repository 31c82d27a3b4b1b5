#!/usr/bin/env bash
# The tool runtime against the programs that do the same job, side by side in one hyperfine
# run each (build/ must hold a release build; needs hyperfine, bsdtar, unzip, minisign):
#   1. unpacking an archive of 5,000 files, 80 MiB, as tar.gz and zip: unpack_tool_archive
#      against `bsdtar -xf` and `unzip -q`;
#   2. verifying a signed 1 MiB catalog: verify_catalog (signature, JSON reading and checks)
#      and the signature checks alone, against `minisign -V`: as whole processes (this CLI
#      starts slower than minisign: libarchive brings libxml2 and ICU along), and inside one
#      process, which is how the program verifies.
#   bench/tool_runtime_vs_peers.sh [WORK_DIR]
set -euo pipefail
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

prepare="rm -rf out && mkdir out"
hyperfine --style basic --warmup 2 --runs 10 --prepare "$prepare" \
  -n 'unpack_tool_archive tar.gz' "'$cli' unpack tools.tar.gz tar.gz out" \
  -n 'bsdtar -xf tar.gz' "bsdtar -xf tools.tar.gz -C out" \
  -n 'unpack_tool_archive zip' "'$cli' unpack tools.zip zip out" \
  -n 'bsdtar -xf zip' "bsdtar -xf tools.zip -C out" \
  -n 'unzip -q zip' "unzip -q tools.zip -d out"

if [[ ! -f catalog.json.minisig ]]; then
  rm -f catalog.key catalog.pub
  minisign -G -W -p catalog.pub -s catalog.key > /dev/null
  "$cli" make-catalog catalog.json 1048576
  minisign -S -s catalog.key -m catalog.json > /dev/null
fi
key=$(sed -n 2p catalog.pub)
"$cli" verify catalog.json catalog.json.minisig "$key"
hyperfine --style basic --warmup 5 --runs 100 -N \
  -n 'verify_catalog (with JSON)' "'$cli' verify catalog.json catalog.json.minisig $key" \
  -n 'minisign checks alone' "'$cli' signature-only catalog.json catalog.json.minisig $key" \
  -n 'minisign -V' "minisign -V -q -P $key -m catalog.json -x catalog.json.minisig"
"$cli" time-verify catalog.json catalog.json.minisig "$key" 50
