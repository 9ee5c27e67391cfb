#!/usr/bin/env bash
# The benchmark suite: every figure against its budget. Frame times come from Google
# Benchmark; CPU, threads and memory from /proc of the real window under Xvfb at
# 1920x1080 (no GPU), the cheap tablet's case.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq --no-install-recommends xvfb xdotool >/dev/null; else
    echo "Xvfb is missing: sudo apt-get install -y xvfb xdotool" >&2; exit 1; fi
fi
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT

build/release/bench/frame_bench --benchmark_format=json --benchmark_filter='HomeTickDamaged/1920|UseBombRefused' > "$out/frame.json"
build/release/bench/screens_bench --benchmark_format=json > "$out/screens.json"

# Peak memory of a walk through every screen at 1920x1080, with the viewer at its
# largest zoom on every page: the driver runs the real lesson and renderer in one
# process, sampled from /proc (the window adds its 8 MB surface).
{
  echo "tick 2"; echo "click button_1"; echo "tick 45"
  for i in $(seq 10); do echo "click summary/button_22"; echo "shot $out/walk.png"; done
  echo "click button_2"; echo "tick 45"
  for i in $(seq 19); do echo "click quiz/button_22"; echo "shot $out/walk.png"; done
  echo "click button_3"; echo "tick 45"; echo "shot $out/walk.png"
  echo "click button_4"; echo "tick 2"; echo "settle"; echo "tick 43"; echo "settle"
  for i in $(seq 6); do echo "click mbk/myLoader/content/zoomin"; done
  for i in $(seq 9); do echo "click mbk/myLoader/content/next_btn"; echo "settle"; echo "tick 8"; echo "shot $out/walk.png"; done
} > "$out/walk.txt"
build/release/lesson --headless --size 1920x1080 --script "$out/walk.txt" >/dev/null 2>&1 &
walker=$!
peak=0
while kill -0 $walker 2>/dev/null; do
  hwm=$(awk '/VmHWM/{print $2}' /proc/$walker/status 2>/dev/null || echo 0)
  [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
  sleep 0.02
done
echo "$peak" > "$out/walk-peak.txt"

# A real window: CPU over 10 s after a 3 s warm-up, threads, resident and peak memory.
Xvfb :93 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
window() {  # $1: name; $2: a point to click first (window pixels), or "-"
  local name=$1 at=$2
  env DISPLAY=:93 SDL_AUDIODRIVER=dummy build/release/lesson >/dev/null 2>&1 &
  local pid=$! hz; hz=$(getconf CLK_TCK)
  sleep 2
  if [ "$at" != - ]; then DISPLAY=:93 xdotool mousemove ${at/,/ } click 1 mousemove 5 5; fi
  sleep 3
  local t0; t0=$(awk '{print $14+$15}' /proc/$pid/stat)
  sleep 10
  local t1; t1=$(awk '{print $14+$15}' /proc/$pid/stat)
  echo "$name $(( (t1 - t0) * 1000 / hz )) $(awk '/Threads/{print $2}' /proc/$pid/status)" \
       "$(awk '/VmRSS/{print $2}' /proc/$pid/status) $(awk '/VmHWM/{print $2}' /proc/$pid/status)" >> "$out/window.txt"
  kill $pid; wait $pid 2>/dev/null || true
}
# Start-up: from the process's start to its first frame in a window, best of five.
# (Full screen under Xvfb adds SDL's wait for a window manager that is not there.)
for i in 1 2 3 4 5; do
  env DISPLAY=:93 SDL_AUDIODRIVER=dummy LESSON_EXIT_AFTER_FIRST_FRAME=$(date +%s%N) build/release/lesson --windowed \
    2>/dev/null | awk '/first frame/{print $3}' >> "$out/startup.txt"
done
window home -
# The instructions, the quietest screen once its panel has opened (only the little car
# at the foot of the page moves): its button's centre at 1920x1080.
window still 686,170

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
rows = []
def bench(path):
    with open(path) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}
frame, screens = bench(f"{out}/frame.json"), bench(f"{out}/screens.json")
names = ["home", "summary page", "quiz mid-answer", "textbook, largest zoom", "textbook, during an effect"]
for i, n in enumerate(names):
    rows.append((f"frame: {n}, 1920x1080", screens[f"ScreenFrame/{i}/1920/1080"]["real_time"], 3, "ms"))
    rows.append((f"frame: {n}, 3840x2160", screens[f"ScreenFrame/{i}/3840/2160"]["real_time"], 12, "ms"))
rows.append(("tick of the home screen, damage only, 1920x1080", frame["HomeTickDamaged/1920/1080"]["real_time"], 0.5, "ms"))
rows.append(("entering the textbook: click to first page and tiles", screens["EnterTextbook/iterations:20"]["real_time"], 60, "ms"))
rows.append(("page step under each effect: slowest frame", screens["PageStepFrames/iterations:30"]["worst_frame_ms"], 8, "ms"))
rows.append(("laying out every text block", screens["LayOutEveryText"]["real_time"], 20, "ms"))
rows.append(("an artwork of chained <use>, refused at its first draw", frame["UseBombRefused"]["real_time"], 100, "ms"))
for line in open(f"{out}/window.txt"):
    name, cpu_ms, threads, rss, hwm = line.split()
    cpu = int(cpu_ms) / 10000 * 100
    if name == "home":
        rows.append(("window, home animating: CPU of one core", cpu, 5, "%"))
        rows.append(("window, home animating: peak resident memory", int(hwm) / 1024, 80, "MB"))
        print(f"window, home animating: {threads} threads")
    else:
        rows.append(("window, the quietest screen (instructions): CPU of one core", cpu, 1, "%"))
rows.append(("walk through every screen, viewer at largest zoom on every page: peak resident memory",
             int(open(f"{out}/walk-peak.txt").read()) / 1024, 80, "MB"))
startup = min(float(l) for l in open(f"{out}/startup.txt"))
rows.append(("start-up: process start to the first frame in the window", startup, 100, "ms"))
width = max(len(r[0]) for r in rows)
bad = 0
for name, value, budget, unit in rows:
    ok = value <= budget
    bad += not ok
    print(f"{name:<{width}}  {value:9.2f} {unit:<2}  budget {budget:g} {unit:<2}  {'ok' if ok else 'OVER'}")
print(f"{len(rows) - bad} within budget, {bad} over")
PY
