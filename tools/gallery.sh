#!/usr/bin/env bash
# Shoots every state of the lesson into OUT_DIR (default: gallery/), one folder per
# section and a contact sheet per section.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-gallery}"
tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/lesson --gallery "$out" --states tools/gallery/states.txt
