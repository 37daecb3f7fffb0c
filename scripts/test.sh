#!/usr/bin/env bash
# Sets up, builds and runs every test: host (GoogleTest), page logic
# (node --test), browser tests (headless Chromium) and the desktop smoke test
# (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests
cd build
# Xvfb is installed above: a smoke test that cannot start its display fails.
export VEL_NEED_XVFB=1
ctest --output-on-failure -j"$(nproc)"
