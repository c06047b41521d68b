#!/usr/bin/env bash
# Builds a fuzz target with clang in build-fuzz and runs it for SECONDS (default 60), seeded with
# copies of the shared fixtures in a temporary corpus folder. TARGET (default jet_fuzz) is
#   jet_fuzz    the engine's reader, on any bytes as a database file;
#   patch_fuzz  the whole conversion run, on any bytes as a catalogue (seeded with catalogues).
# Crash reproducers go to $MVX_FUZZ_ARTIFACTS (default build-fuzz/artifacts/); exit status 1
# when the fuzzer found one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
target=${2:-jet_fuzz}
case "$target" in
  jet_fuzz) seeds="../shared/fixtures/access ../shared/fixtures/catalogues" ;;
  patch_fuzz) seeds="../shared/fixtures/catalogues" ;;
  *) echo "fuzz: unknown target $target (jet_fuzz or patch_fuzz)" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed; skipped"
  exit 0
fi

sanitize="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DMVX_FUZZ=ON -DMVX_BUILD_GUI=OFF -DMVX_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$sanitize -fno-omit-frame-pointer" >/dev/null
cmake --build build-fuzz --target "$target" -j"$(nproc)"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for dir in $seeds; do
  if [ -d "$dir" ]; then cp "$dir"/*.mdb "$corpus"/; fi
done

artifacts=${MVX_FUZZ_ARTIFACTS:-build-fuzz/artifacts}
mkdir -p "$artifacts"
# CI runs one fixed sequence so that its verdict does not depend on luck; by hand, a new one.
seed=${MVX_FUZZ_SEED:-0}
if [ "${CI:-}" = "true" ] && [ -z "${MVX_FUZZ_SEED:-}" ]; then seed=1; fi

# A report names functions and lines only when the sanitizers find a symbolizer; Debian's
# llvm-14 has one off PATH.
if ! command -v llvm-symbolizer >/dev/null 2>&1 && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
fi

echo "== fuzzing $target for ${seconds}s (reproducers in $artifacts/)"
"build-fuzz/tools/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=327680 -seed="$seed" \
  -artifact_prefix="$artifacts/" -print_final_stats=1
