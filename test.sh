#!/usr/bin/env bash
# Builds the lesson and runs every test: the plain build and the lint (clang-format and
# clang-tidy, which read the plain build's compile_commands.json), then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then by clang++ with both
# sanitizers (whose undefined-behaviour checks go further) and the fuzzers; then
# the Debian package is built, unpacked and started. Last, the Windows stage: the
# cross build's libraries (built from Debian's sources once, then kept), the cross
# build, its whole suite under Wine, the gallery shot by both builds and compared, and
# the Windows packages installed, started and uninstalled under Wine.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
for preset in release asan clang-asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = release ]; then
    echo "== lint"
    tools/lint.sh build/release
  fi
done
tools/package.sh

echo "== windows"
tools/windows/deps.sh >/dev/null
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross
ctest --preset windows-cross
tools/windows/shots.sh
tools/windows/package.sh
