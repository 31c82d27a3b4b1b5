#!/usr/bin/env bash
# The secret store against libsecret's own calls (build/bench/secret_bench) on a private
# session bus with an unlocked gnome-keyring in a temporary home, pinned to CPUS (default
# 0-3) with everything it starts (the bus and the keyring daemon included):
#   bench/secret_bench.sh [build-dir] [rounds]
set -euo pipefail
exec "$(dirname "$0")/with_keyring.sh" "${1:-build}/bench/secret_bench" "${2:-400}"
