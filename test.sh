#!/usr/bin/env bash
# Builds the lesson and runs every test: the plain build and the lint (clang-format and
# clang-tidy, which read the plain build's compile_commands.json), then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then by clang++ with both
# sanitizers (whose undefined-behaviour checks go further) and the fuzzers; last,
# the Debian package is built, unpacked and started.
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
