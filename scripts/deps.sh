# The Debian packages the build and the tests need, and the steps that install and build.
# Sourced by scripts/run.sh and scripts/test.sh; installs as root (or through sudo when present).

# What building the programs takes: the main job needs no more.
mvx_build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcli11-dev
  libcanberra-dev)
# What the tests take besides: GoogleTest; mdbtools, the independent reader of what we write;
# clang with its sanitizer runtimes and symbolizer for the fuzzing runs; the exFAT and NTFS
# tools for the file-system tests.
mvx_test_packages=(libgtest-dev mdbtools clang libclang-rt-14-dev llvm-14 exfatprogs exfat-fuse
  ntfs-3g)

# Installs those of the named packages that are missing.
mvx_install_deps() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures DIR (default build) and builds the named targets, or everything.
mvx_build() {
  local dir=${1:-build}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local targets=()
  for t in "${@:2}"; do targets+=(--target "$t"); done
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}
