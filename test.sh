#!/usr/bin/env bash
# Builds the lesson and runs every test: the plain build, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then built by clang++; last,
# the Debian package is built, unpacked and started.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
for preset in release asan clang; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
tools/package.sh
