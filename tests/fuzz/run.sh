#!/bin/sh
# Runs one libFuzzer target for a bounded time from its seed corpus:
#   run.sh FUZZER SEED_DIR   (LESSON_FUZZ_SECONDS, default 20)
# New inputs go to a scratch corpus, never into the seeds; a crash is kept as
# crash-* in the current folder, its report printed, and the run fails.
set -u
fuzzer=$1
seeds=$2
work=$(mktemp -d)
# Leaks of other libraries on their error paths are listed, and only those forgiven.
LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
trap 'rm -rf "$work"' EXIT
"$fuzzer" -max_total_time="${LESSON_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$work" "$seeds" >"$work.log" 2>&1
status=$?
if [ $status -eq 0 ]; then
  grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$work.log"
else
  tail -n 60 "$work.log"
fi
rm -f "$work.log"
exit $status
