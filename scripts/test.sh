#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Tests that open windows run
# on a private Xvfb server of their own (tests/support/run_with_display.sh), display or not.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# The browser tests' driver, exactly as the lock file pins it; the browser is Debian's.
(cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
