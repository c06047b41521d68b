#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
mvx_install_deps "${mvx_build_packages[@]}" "${mvx_test_packages[@]}"
mvx_build build
# Short fuzzing runs first, of the reader and of the whole conversion, so that the test summary
# closes the output.
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh 30
  scripts/fuzz.sh 20 patch_fuzz
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
