#!/usr/bin/env bash
# Installs every tool the build and the tests need, from Debian packages only (the 32-bit Vulkan
# loader and Mesa's software Vulkan device are for the DXVK run, scripts/test-dxvk.sh).
# Idempotent: a second run finds everything in place and returns quickly.
# "scripts/setup.sh bench32" adds what the 32-bit benchmark build needs.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

packages=(
  cmake ninja-build clang-format
  g++-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 xvfb xauth x11-utils
  libgl1-mesa-dri:i386 libgl1:i386 libglx-mesa0:i386
  libvulkan1:i386 mesa-vulkan-drivers:i386
  googletest libbenchmark-dev
  libcapstone-dev libsquish-dev libssl-dev imagemagick
  clang libclang-rt-14-dev
  qemu-user-static gcc-multilib
)

# The 32-bit benchmark build (scripts/bench32.sh): the multilib compiler and the i386 libraries
# of the benchmarks' references. scripts/test.sh installs them too, to configure that preset when
# it checks the READMEs' commands; it builds and runs no benchmark.
if [ "${1:-}" = bench32 ]; then
  packages+=(g++-multilib libsquish-dev:i386 libssl-dev:i386 libbenchmark-dev:i386)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "setup: all packages present"
