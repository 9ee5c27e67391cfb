#!/usr/bin/env bash
# Installs the Debian packages the lesson needs to build, run and test.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libcairo2-dev libpng-dev librsvg2-dev
  libfreetype-dev libfribidi-dev libharfbuzz-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format clang-tidy librsvg2-bin lintian desktop-file-utils appstream man-db
  dpkg-dev apt-utils xvfb x11-utils xdotool
  libx11-dev openbox imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
