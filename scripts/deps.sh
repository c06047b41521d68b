# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by scripts/run.sh and scripts/test.sh; runs as root (or through sudo when present).
mvx_packages=(build-essential cmake ninja-build pkg-config libgtest-dev qt6-base-dev
  libcli11-dev libcanberra-dev mdbtools clang libclang-rt-14-dev xvfb exfatprogs exfat-fuse
  ntfs-3g)

# Extra packages may be named as arguments.
mvx_install_deps() {
  local missing=()
  for p in "${mvx_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

mvx_build() {
  local dir=${1:-build}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
