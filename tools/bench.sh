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

# Five repetitions of each figure: its median is judged, its min and max printed beside it.
reps=(--benchmark_repetitions=5 --benchmark_format=json)
build/release/bench/frame_bench "${reps[@]}" --benchmark_filter='(HomeTickDamaged|InstructionsTickDamaged|UseBombRefused)' > "$out/frame.json"
build/release/bench/screens_bench "${reps[@]}" > "$out/screens.json"

# The reading view's part of the walk: opened on the viewer's page, scrolled by keys and
# the wheel, zoomed to 2x with Ctrl and the wheel, stepped through all nine pages, closed.
reading_walk() {  # $1: the shot's file
  echo "click mbk/myLoader/content/read_btn"; echo "settle"; echo "tick 2"; echo "shot $1"
  for i in 1 2 3; do echo "key PageDown"; echo "tick 1"; done
  echo "wheel 512 400 -3"; echo "tick 1"
  echo "wheel 512 400 2 Ctrl"; echo "settle"; echo "tick 2"; echo "shot $1"
  echo "key 0"; echo "settle"; echo "tick 2"
  for i in $(seq 9); do echo "key Left"; echo "settle"; echo "tick 2"; echo "key PageDown"; echo "tick 1"; echo "shot $1"; done
  echo "key Escape"; echo "tick 8"; echo "shot $1"
}

# Peak memory of a walk through every screen at 1920x1080 and 3840x2160, with the
# viewer at its largest zoom on every page, then the reading view: the driver runs the
# real lesson and renderer in one process, sampled from /proc.
{
  echo "tick 2"; echo "click button_1"; echo "tick 45"
  for i in $(seq 10); do echo "click summary/button_22"; echo "tick 2"; done
  echo "click button_2"; echo "tick 45"
  for i in $(seq 19); do echo "click quiz/button_22"; echo "tick 2"; done
  echo "click button_3"; echo "tick 45"
  echo "click button_4"; echo "tick 2"; echo "settle"; echo "tick 43"; echo "settle"
  for i in $(seq 6); do echo "click mbk/myLoader/content/zoomin"; done
  for i in $(seq 9); do echo "click mbk/myLoader/content/next_btn"; echo "settle"; echo "tick 8"; echo "shot $out/walk.png"; done
  reading_walk "$out/walk.png"
} > "$out/walk.txt"
walk() {  # $1: size
  build/release/lesson --headless --size "$1" --script "$out/walk.txt" >/dev/null 2>&1 &
  local walker=$! peak=0 hwm
  while kill -0 $walker 2>/dev/null; do
    hwm=$(awk '/VmHWM/{print $2}' /proc/$walker/status 2>/dev/null || echo 0)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.02
  done
  echo "$1 $peak" >> "$out/walk-peak.txt"
}
walk 1920x1080
walk 3840x2160

# A real window: CPU in five spells of 2 s after a 3 s warm-up, threads, resident and peak memory.
screen() {  # $1: display, $2: size
  Xvfb "$1" -screen 0 "$2"x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}
window() {  # $1: display; $2: name; $3: a point to click first (window pixels), or "-"
  local display=$1 name=$2 at=$3
  env DISPLAY=$display SDL_AUDIODRIVER=dummy build/release/lesson >/dev/null 2>&1 &
  local pid=$! hz; hz=$(getconf CLK_TCK)
  sleep 2
  if [ "$at" != - ]; then DISPLAY=$display xdotool mousemove ${at/,/ } click 1 mousemove 5 5; fi
  sleep 3
  local spells="" t0 t1
  for i in 1 2 3 4 5; do
    t0=$(awk '{print $14+$15}' /proc/$pid/stat)
    sleep 2
    t1=$(awk '{print $14+$15}' /proc/$pid/stat)
    spells="$spells $(( (t1 - t0) * 1000 / hz ))"
  done
  echo "$name $(awk '/Threads/{print $2}' /proc/$pid/status) $(awk '/VmHWM/{print $2}' /proc/$pid/status)$spells" >> "$out/window.txt"
  kill $pid; wait $pid 2>/dev/null || true
}
display=${LESSON_BENCH_DISPLAY:-:93}
screen "$display" 1920x1080
# Start-up: from the process's start to its first frame in a window, and to its first
# full-screen frame on this bare X server (where nothing answers a request for it), five times.
for i in 1 2 3 4 5; do
  env DISPLAY=$display SDL_AUDIODRIVER=dummy LESSON_EXIT_AFTER_FIRST_FRAME=$(date +%s%N) build/release/lesson --windowed \
    2>/dev/null | awk '/first frame/{print $3}' >> "$out/startup.txt"
  env DISPLAY=$display SDL_AUDIODRIVER=dummy LESSON_EXIT_AFTER_FIRST_FRAME=$(date +%s%N) build/release/lesson \
    2>/dev/null | awk '/first frame/{print $3}' >> "$out/startup-full.txt"
done
window "$display" home-1080 -
# The instructions, the quietest screen once its panel has opened (only the little car
# at the foot of the page moves): its button's centre at 1920x1080.
window "$display" still-1080 686,170
kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
screen "$display" 3840x2160
window "$display" home-2160 -
window "$display" still-2160 1372,340
# A drag of the textbook page at its largest zoom at 3840x2160, whatever the mouse's
# event rate: CPU in five spells of 1.6 s while xdotool moves it back and forth.
drag() {  # $1: display; $2: moves a second
  local display=$1 rate=$2 hz; hz=$(getconf CLK_TCK)
  env DISPLAY=$display SDL_AUDIODRIVER=dummy build/release/lesson >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  # The textbook, then zoom in six times (window pixels at 3840x2160).
  DISPLAY=$display xdotool mousemove 823 339 click 1
  sleep 3
  for i in 1 2 3 4 5 6; do DISPLAY=$display xdotool mousemove 1633 1709 click 1; sleep 0.3; done
  sleep 1
  local moves=(mousemove 1802 1252 mousedown 1) step; step=$(python3 -c "print(1 / $rate)")
  for i in $(seq $((rate * 9))); do
    if [ $((i % 2)) = 0 ]; then moves+=(mousemove 1882 1292 sleep "$step"); else moves+=(mousemove 1722 1212 sleep "$step"); fi
  done
  DISPLAY=$display xdotool "${moves[@]}" mouseup 1 &
  local mover=$! spells="" t0 t1
  sleep 0.5
  for i in 1 2 3 4 5; do
    t0=$(awk '{print $14+$15}' /proc/$pid/stat)
    sleep 1.6
    t1=$(awk '{print $14+$15}' /proc/$pid/stat)
    spells="$spells $(( (t1 - t0) * 1000 / hz ))"
  done
  echo "$rate$spells" >> "$out/drag.txt"
  wait $mover 2>/dev/null || true
  kill $pid; wait $pid 2>/dev/null || true
}
drag "$display" 50
drag "$display" 200

python3 - "$out" <<'PY'
import json, statistics, sys
out = sys.argv[1]
def bench(path):
    # Per run name, its repetitions' {"median", "min", "max"} of every figure (times and counters).
    reps = {}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                reps.setdefault(b["run_name"], []).append(b)
    runs = {}
    for name, rs in reps.items():
        keys = [k for k, v in rs[0].items() if isinstance(v, (int, float))]
        runs[name] = {agg: {k: fn([r[k] for r in rs]) for k in keys}
                      for agg, fn in (("median", statistics.median), ("min", min), ("max", max))}
    return runs
frame, screens = bench(f"{out}/frame.json"), bench(f"{out}/screens.json")
rows = []  # name, median, low, high, budget, unit
def timed(runs, name, key="cpu_time"):
    a = runs[name]
    return a["median"][key], a["min"][key], a["max"][key]
names = ["home", "summary page", "quiz mid-answer", "textbook, largest zoom", "textbook, during an effect"]
for i, n in enumerate(names):
    for w, h in ((1920, 1080), (3840, 2160)):
        f, fl = timed(screens, f"ScreenFrame/{i}/{w}/{h}"), timed(screens, f"ScreenFloor/{i}/{w}/{h}")
        # The ratio of medians is the verdict; its spread pairs the extremes.
        rows.append((f"frame: {n}, {w}x{h}, to its floor ({fl[0]:.2f} ms)", f[0] / fl[0], f[1] / fl[2], f[2] / fl[1], 1.3, "x"))
rows.append(("tick of the home screen, damage only, 1920x1080", *timed(frame, "HomeTickDamaged/1920/1080"), 0.5, "ms"))
for i, n in enumerate(["the summary", "the questions", "the instructions", "the textbook"]):
    for w, h in ((1920, 1080), (3840, 2160)):
        c = screens[f"SectionEntry/{i}/{w}/{h}/iterations:3"]
        worst = [c[k]["worst_frame_ms"] for k in ("median", "min", "max")]
        rows.append((f"entering {n} at {w}x{h}: slowest frame", *worst, 41.7, "ms"))
        if w == 1920:
            o = [c[k]["worst_opening_frame_ms"] for k in ("median", "min", "max")]
            rows.append((f"entering {n} at {w}x{h}: slowest frame of the opening", *o, 16.7, "ms"))
rows.append(("entering the textbook: click to first page and tiles", *timed(screens, "EnterTextbook/iterations:20", "real_time"), 60, "ms"))
# Only what is shown costs: the viewer over 900 pages against the same over its 9.
for label, name, key in (("click to first page and tiles", "EnterTextbookPages/{}/iterations:10", "real_time"),
                         ("a tick and its frame at rest", "TextbookTick/{}", "cpu_time")):
    few, many = timed(screens, name.format(9), key), timed(screens, name.format(900), key)
    rows.append((f"textbook over 900 pages, {label}, to 9 pages ({few[0]:.2f} ms)",
                 many[0] / few[0], many[1] / few[2], many[2] / few[1], 1.3, "x"))
p = screens["PageStepFrames/iterations:30"]
rows.append(("page step under each effect: slowest frame", *[p[k]["worst_frame_ms"] for k in ("median", "min", "max")], 8, "ms"))
rows.append(("reading view, 1920x1080: click to its first frame, the page's raster kept", *timed(screens, "OpenReadingView/iterations:20", "real_time"), 100, "ms"))
rows.append(("reading view, 1920x1080: click to the sharp page just turned to, raster made then", *timed(screens, "OpenReadingViewFresh/iterations:9", "real_time"), 100, "ms"))
rows.append(("reading view, 1920x1080: a frame of scrolling, a wheel notch", *timed(screens, "ScrollReadingView"), 41.7, "ms"))
rows.append(("laying out every text block", *timed(screens, "LayOutEveryText"), 20, "ms"))
rows.append(("an artwork of chained <use>, refused at its first draw", *timed(frame, "UseBombRefused", "real_time"), 100, "ms"))
for line in open(f"{out}/window.txt"):
    name, threads, hwm, *spells = line.split()
    cpu = sorted(int(s) / 2000 * 100 for s in spells)
    where, size = name.split("-")
    label = "home animating" if where == "home" else "the quietest screen (instructions)"
    rows.append((f"window {size}p, {label}: CPU of one core", statistics.median(cpu), cpu[0], cpu[-1], 5 if where == "home" else 0.5, "%"))
    mb = int(hwm) / 1024
    rows.append((f"window {size}p, {label}: peak resident memory", mb, mb, mb, 50 if size == "1080" else 90, "MB"))
    if where == "home":
        print(f"window {size}p, home animating: {threads} threads")
for line in open(f"{out}/walk-peak.txt"):
    size, kb = line.split()
    mb = int(kb) / 1024
    rows.append((f"walk through every screen at {size}, viewer at largest zoom: peak resident memory", mb, mb, mb,
                 50 if size == "1920x1080" else 90, "MB"))
    if size == "1920x1080":
        rows.append(("the same walk, for the reading view's own budget: peak resident memory", mb, mb, mb, 80, "MB"))
startup = sorted(float(l) for l in open(f"{out}/startup.txt"))
rows.append(("start-up: process start to the first frame in the window", statistics.median(startup), startup[0], startup[-1], 100, "ms"))
startup = sorted(float(l) for l in open(f"{out}/startup-full.txt"))
rows.append(("start-up: process start to the first full-screen frame, no window manager", statistics.median(startup), startup[0], startup[-1], 120, "ms"))
for line in open(f"{out}/drag.txt"):
    rate, *spells = line.split()
    cpu = sorted(int(s) / 1600 * 100 for s in spells)
    rows.append((f"window 2160p, a drag of the page at the largest zoom, {rate} moves/s: CPU of one core", statistics.median(cpu), cpu[0], cpu[-1], 10, "%"))
width = max(len(r[0]) for r in rows)
bad = 0
for name, value, low, high, budget, unit in rows:
    ok = value <= budget
    bad += not ok
    print(f"{name:<{width}}  {value:8.2f} {unit:<2} ({low:7.2f} - {high:7.2f})  budget {budget:g} {unit:<2}  {'ok' if ok else 'OVER'}")
print(f"{len(rows) - bad} within budget, {bad} over (median of repetitions judged; frame times are the main thread's CPU time)")
PY
