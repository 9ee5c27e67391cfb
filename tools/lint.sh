#!/usr/bin/env bash
# Checks the tree against the committed .clang-format and .clang-tidy: every C++ file
# formatted as clang-format would, and clang-tidy's checks silent on every source of
# the lesson, its tests and benchmarks. Prints what it finds; fails when anything is found.
#
#   tools/lint.sh [BUILD_DIR]     (default build/release; its compile_commands.json is used)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ] && [ ! -e build/release/compile_commands.json ]; then cmake --preset release >/dev/null; fi
[ -e "$build/compile_commands.json" ] || { echo "lint: $build/compile_commands.json is missing (configure the build first)" >&2; exit 2; }
# The generated headers (the version, the core's stamp) must exist for clang-tidy to read the sources.
cmake --build "$build" --target lesson_core_abi >/dev/null

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -E '^(src|tests|bench|tools)/')
status=0

echo "== clang-format"
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$build/lint-format.txt"; then
  grep -E '^[^ ].*(warning|error):' "$build/lint-format.txt" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  status=1
fi

echo "== clang-tidy"
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v '^tests/fuzz/')
if ! printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
  >"$build/lint-tidy.txt" 2>&1; then
  grep -E ': (warning|error):' "$build/lint-tidy.txt" | sort -u
  status=1
fi
[ $status -eq 0 ] && echo "lint: clean"
exit $status
