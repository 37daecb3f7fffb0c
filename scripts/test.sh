#!/usr/bin/env bash
# Sets up, builds and runs every test: host (GoogleTest), page logic
# (node --test), browser tests (headless Chromium) and the desktop smoke test
# (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests
cd build
ctest --output-on-failure -j"$(nproc)"
