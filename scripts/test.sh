#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Tests that open windows run
# on a private Xvfb server of their own (tests/support/run_with_display.sh), display or not.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
