#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
mvx_install_deps
mvx_build build
# A short fuzzing run of the reader first, so that the test summary closes the output.
if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh 30; fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"
