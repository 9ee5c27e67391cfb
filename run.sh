#!/usr/bin/env bash
# Builds the lesson and starts it full screen. Extra arguments go to the lesson
# (for example --windowed).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/lesson "$@"
