# Shared by scripts/run and scripts/test: install what is missing, configure and build a preset.

ZELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian 12 packages the build and the tests need.
ZELK_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev
  qt6-base-dev
  poppler-utils fonts-dejavu-core
  desktop-file-utils librsvg2-bin  # the install test's check of the desktop entries; the icons' sizes
  python3-dev pybind11-dev python3-numpy python3-pytest
  clang-14 libclang-rt-14-dev  # the fuzz preset: clang with libFuzzer and its sanitizers
)

# zelk_install_packages [PACKAGE ...]: installs what is missing of ZELK_PACKAGES and the extras.
zelk_install_packages() {
  local missing=()
  local p
  for p in "${ZELK_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# zelk_build PRESET: configure and build one CMake preset.
zelk_build() {
  local preset="$1"
  cd "$ZELK_ROOT"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
}
