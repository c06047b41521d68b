#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
# For now the program's engine is what exists: this dumps the tables, schema and rows of a sample
# catalogue with the jetdump tool.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
mvx_install_deps
mvx_build build
sample=${1:-../shared/fixtures/catalogues/default.mdb}
echo "== jetdump on $sample (the conversion program itself is not built yet)"
build/tools/jetdump/jetdump tables "$sample"
build/tools/jetdump/jetdump schema "$sample"
build/tools/jetdump/jetdump check "$sample"
