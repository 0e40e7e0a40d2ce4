#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PKGS=(cmake g++ make ninja-build googletest libgtest-dev
      g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
      wine wine32:i386 wine64 xvfb xauth fonts-wine x11-utils
      python3-pefile python3-pil fonts-dejavu-core fonts-dejavu-extra
      icoutils imagemagick zip unzip
      clang libclang-rt-14-dev xdelta3 time locales
      e2fsprogs mount util-linux diffutils
      help2man man-db groff-base dpkg-dev file
      genisoimage vcdimager mame-tools rhash libssl-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
