#!/usr/bin/env bash
# Calls queued on a hung keyring (build/bench/secret_stall_bench): 4 and 100 at once, on a
# private session bus with a gnome-keyring of its own that is stopped each round:
#   bench/secret_stall_bench.sh [build-dir] [rounds]   (CPUS=0-3 by default)
set -euo pipefail
exec "$(dirname "$0")/with_keyring.sh" "${1:-build}/bench/secret_stall_bench" "${2:-3}" 4 100
