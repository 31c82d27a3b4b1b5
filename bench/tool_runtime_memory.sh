#!/usr/bin/env bash
# Peak memory of the tool runtime against hostile input (GNU time's maximum resident size):
#   1. 300 writes of 1 MiB to a tool that never reads (build/bench/tool_process_bench stdin:
#      the growth of the process's peak while writing);
#   2. unpacking an 86 MB zip that is nothing but a central directory of 1.6 million records,
#      with an honest and with an understated entry count (build/bench/tool_runtime_cli);
#   3. the command driver's first tool_list with a 1 GiB sparse catalog.remote.sig in the cache,
#      and its gorun_auth_status with a 300 MiB sparse sign-in file.
# Nothing goes out: the driver runs on a test network that knows no host.
#   bench/tool_runtime_memory.sh [BUILD_DIR=build] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
work="${2:-${TMPDIR:-/tmp}/yeru-tool-runtime-memory}"
mkdir -p "$work"
cd "$work"

echo "== 1. input waiting for a tool"
"$build/bench/tool_process_bench" stdin

echo "== 2. a zip directory of 1.6 million records"
if [[ ! -f directory.zip ]]; then
  python3 - <<'PY'
import struct
def directory_zip(path, records, declared):
    with open(path, "wb") as out:
        block = bytearray()
        for i in range(records):
            name = b"f%07d" % i
            block += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0, 0, 0, 0, len(name),
                                 0, 0, 0, 0, 0o100644 << 16, 0) + name
            if len(block) > 1 << 24:
                out.write(block)
                block = bytearray()
        out.write(block)
        size = out.tell()
        out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, declared, declared, size, 0))
        out.write(struct.pack("<IIQI", 0x07064B50, 0, size, 1))
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
directory_zip("directory.zip", 1_600_000, 1_600_000)
directory_zip("understated.zip", 1_600_000, 10)
PY
fi
for zip in directory.zip understated.zip; do
  rm -rf out && mkdir out
  /usr/bin/time -f "$zip: peak RSS %M KiB, %e s" "$build/bench/tool_runtime_cli" unpack "$zip" zip out || true
done

echo "== 3. local records far over their size"
driver_call() {  # FILE SIZE CALL
  rm -rf home && mkdir -p home/data/com.yeru.editor/tools home/data/com.yeru.editor/license home/config home/run
  chmod 700 home/run home/data/com.yeru.editor/license
  echo '{}' > home/data/com.yeru.editor/tools/catalog.remote.json
  echo '{"fetchedAt":1}' > home/data/com.yeru.editor/tools/catalog.remote.meta.json
  echo '{}' > network.json
  truncate -s "$2" "home/data/com.yeru.editor/$1"
  echo "$3" | HOME="$PWD/home" XDG_DATA_HOME="$PWD/home/data" XDG_CONFIG_HOME="$PWD/home/config" \
    XDG_RUNTIME_DIR="$PWD/home/run" /usr/bin/time -f "$1 of $2: peak RSS %M KiB, %e s" \
    "$build/tests/command_driver" --test-network network.json 2>&1 | grep -v '^\[tools\]'
}
driver_call tools/catalog.remote.sig 1G '{"id":1,"cmd":"tool_list","args":{"pluginId":"p"}}'
driver_call license/gorun-auth.json 300M '{"id":1,"cmd":"gorun_auth_status","args":{}}'
