#!/usr/bin/env bash
# The benchmark suite: every figure against its budget. Frame times come from Google
# Benchmark; CPU, threads and memory from /proc of the real window under Xvfb at
# 1920x1080 and 3840x2160 (no GPU), the cheap tablet's case and the 4K screen's.
#
#   tools/bench.sh [--only PART[,PART...]]   PART: frames window walk drag startup (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
parts="frames window walk drag startup"
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --only) [ $# -ge 2 ] || { echo "--only wants one or more of: $parts" >&2; exit 2; }
            only="$only ${2//,/ }"; shift 2 ;;
    --only=*) only="$only ${1#--only=}"; only=${only//,/ }; shift ;;
    *) echo "usage: tools/bench.sh [--only PART[,PART...]], PART one of: $parts" >&2; exit 2 ;;
  esac
done
for part in $only; do
  [[ " $parts " == *" $part "* ]] || { echo "unknown part \"$part\"; the parts are: $parts" >&2; exit 2; }
done
[ -n "$only" ] || only=$parts
want() { [[ " $only " == *" $1 "* ]]; }
tools/deps.sh
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq --no-install-recommends xvfb xdotool >/dev/null; else
    echo "Xvfb is missing: sudo apt-get install -y xvfb xdotool" >&2; exit 1; fi
fi
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT
load() { cut -d' ' -f1 /proc/loadavg; }  # the last minute's load average

# Five repetitions of each figure: its median is judged, its min and max printed beside it.
if want frames; then
  reps=(--benchmark_repetitions=5 --benchmark_format=json)
  build/release/bench/frame_bench "${reps[@]}" --benchmark_filter='(HomeTickDamaged|InstructionsTickDamaged|UseBombRefused)' > "$out/frame.json"
  build/release/bench/screens_bench "${reps[@]}" > "$out/screens.json"
fi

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
if want walk; then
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
  walk 1920x1080
  walk 3840x2160
fi

screen() {  # $1: display, $2: size
  Xvfb "$1" -screen 0 "$2"x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}
unscreen() { kill "$xvfb"; wait "$xvfb" 2>/dev/null || true; xvfb=""; }

# Milliseconds of CPU the process $1 spends in the next $2 seconds, from the scheduler's
# nanosecond count of each of its threads (/proc/PID/stat counts in 10 ms ticks, as
# much as the quiet screen's whole budget in a spell). A thread that comes or goes
# within the spell is not counted.
cpu_ms() {  # $1: pid, $2: seconds
  local before after
  before=$(awk '{split(FILENAME, p, "/"); print p[5], $1}' /proc/"$1"/task/*/schedstat)
  sleep "$2"
  after=$(awk '{split(FILENAME, p, "/"); print p[5], $1}' /proc/"$1"/task/*/schedstat)
  awk 'NR == FNR {t[$1] = $2; next} $1 in t {ns += $2 - t[$1]} END {printf "%.2f\n", ns / 1e6}' \
    <(echo "$before") <(echo "$after")
}

# A real window: CPU in five spells of 2 s after a 3 s warm-up, threads, resident and peak
# memory, and the load average before and after.
window() {  # $1: display; $2: name; $3: a point to click first (window pixels), or "-"
  local display=$1 name=$2 at=$3 load0; load0=$(load)
  env DISPLAY=$display SDL_AUDIODRIVER=dummy build/release/lesson >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  if [ "$at" != - ]; then DISPLAY=$display xdotool mousemove ${at/,/ } click 1 mousemove 5 5; fi
  sleep 3
  local spells=""
  for i in 1 2 3 4 5; do spells="$spells $(cpu_ms $pid 2)"; done
  echo "$name $(awk '/Threads/{print $2}' /proc/$pid/status) $(awk '/VmHWM/{print $2}' /proc/$pid/status) $load0 $(load)$spells" >> "$out/window.txt"
  kill $pid; wait $pid 2>/dev/null || true
}
display=${LESSON_BENCH_DISPLAY:-:93}
if want startup || want window; then screen "$display" 1920x1080; fi
if want startup; then
  # Start-up: from the process's start to its first frame in a window, and to its first
  # full-screen frame on this bare X server (where nothing answers a request for it), five times.
  load0=$(load)
  for i in 1 2 3 4 5; do
    env DISPLAY=$display SDL_AUDIODRIVER=dummy LESSON_EXIT_AFTER_FIRST_FRAME=$(date +%s%N) build/release/lesson --windowed \
      2>/dev/null | awk '/first frame/{print $3}' >> "$out/startup.txt"
    env DISPLAY=$display SDL_AUDIODRIVER=dummy LESSON_EXIT_AFTER_FIRST_FRAME=$(date +%s%N) build/release/lesson \
      2>/dev/null | awk '/first frame/{print $3}' >> "$out/startup-full.txt"
  done
  echo "$load0 $(load)" > "$out/startup-load.txt"
fi
if want window; then
  window "$display" home-1080 -
  # The instructions, the quietest screen once its panel has opened (only the little car
  # at the foot of the page moves): its button's centre at 1920x1080.
  window "$display" still-1080 686,170
fi
if [ -n "${xvfb:-}" ]; then unscreen; fi
if want window || want drag; then screen "$display" 3840x2160; fi
if want window; then
  window "$display" home-2160 -
  window "$display" still-2160 1372,340
fi
# A drag of the textbook page at its largest zoom at 3840x2160, whatever the mouse's
# event rate: CPU in five spells of 1.6 s while it is moved back and forth. SDL
# logs every event the lesson takes, so the moves that reached it are counted.
drag() {  # $1: display; $2: moves a second
  local display=$1 rate=$2 load0; load0=$(load)
  env DISPLAY=$display SDL_AUDIODRIVER=dummy SDL_EVENT_LOGGING=2 build/release/lesson >/dev/null 2>"$out/drag-$rate.log" &
  local pid=$!
  sleep 2
  # The textbook, then zoom in six times (window pixels at 3840x2160).
  DISPLAY=$display xdotool mousemove 823 339 click 1
  sleep 3
  for i in 1 2 3 4 5 6; do DISPLAY=$display xdotool mousemove 1633 1709 click 1; sleep 0.3; done
  sleep 1
  # Back and forth between two points for 9 s, each move due at its own time (xdotool's
  # sleeps add up with its own work: 200 a second came out at 181).
  python3 - "$display" "$rate" <<'PY' &
import ctypes, sys, time
display, rate = sys.argv[1].encode(), int(sys.argv[2])
xdo = ctypes.CDLL("libxdo.so.3")
xdo.xdo_new.restype = ctypes.c_void_p
x = ctypes.c_void_p(xdo.xdo_new(display))
xdo.xdo_move_mouse(x, 1802, 1252, 0)
xdo.xdo_mouse_down(x, ctypes.c_ulong(0), 1)
start = time.monotonic()
for i in range(1, rate * 9 + 1):
    xdo.xdo_move_mouse(x, *((1882, 1292) if i % 2 == 0 else (1722, 1212)), 0)
    time.sleep(max(0.0, start + i / rate - time.monotonic()))
xdo.xdo_mouse_up(x, ctypes.c_ulong(0), 1)
xdo.xdo_free(x)
PY
  local mover=$! spells=""
  sleep 0.5
  for i in 1 2 3 4 5; do spells="$spells $(cpu_ms $pid 1.6)"; done
  wait $mover 2>/dev/null || true
  kill $pid; wait $pid 2>/dev/null || true
  # The moves with the button held, over SDL's clock (ms): how many a second reached the lesson.
  local got; got=$(awk '/SDL_MOUSEMOTION/ && / state=1 / {n++; t=$0; sub(/.*timestamp=/, "", t); t += 0;
                                   if (n == 1) t0 = t; t1 = t}
                        END {print n + 0, (n > 1 && t1 > t0) ? (n - 1) * 1000 / (t1 - t0) : 0}' "$out/drag-$rate.log")
  echo "$rate $load0 $(load) $got$spells" >> "$out/drag.txt"
}
if want drag; then
  drag "$display" 50
  drag "$display" 200
fi
if [ -n "${xvfb:-}" ]; then unscreen; fi

python3 - "$out" "$(nproc)" <<'PY'
import json, os, statistics, sys
out, cores = sys.argv[1], int(sys.argv[2])
def have(name):
    return os.path.exists(f"{out}/{name}")
def bench(path):
    # Per run name, its repetitions' {"median", "min", "max"} of every figure (times and
    # counters), and the repetitions themselves.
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
        runs[name]["each"] = rs
    return runs
def spread(values):
    return statistics.median(values), min(values), max(values)
rows = []     # name, median, low, high, budget, unit, note
details = []  # what each repetition or spell gave
def under(load0, load1):
    # The load average beside a figure of the real window, flagged above the core count.
    return f"load {load0:.1f}-{load1:.1f}" + (f", above the {cores} cores" if max(load0, load1) > cores else "")
if have("frame.json"):
    frame, screens = bench(f"{out}/frame.json"), bench(f"{out}/screens.json")
    def timed(runs, name, key="cpu_time"):
        a = runs[name]
        return a["median"][key], a["min"][key], a["max"][key]
    # A pair timed in alternating iterations of one loop: the ratio of each repetition,
    # their median judged with their min and max.
    def pair(runs, name, a, b):
        each = runs[name]["each"]
        details.append(f"{name}: " + "  ".join(f"{r[a]:.3g}/{r[b]:.3g}={r['ratio']:.2f}" for r in each))
        return runs[name]["median"][a], runs[name]["median"][b], timed(runs, name, "ratio")
    names = ["home", "summary page", "quiz mid-answer", "textbook, largest zoom", "textbook, during an effect"]
    for i, n in enumerate(names):
        for w, h in ((1920, 1080), (3840, 2160)):
            f, fl, ratio = pair(screens, f"ScreenFrameFloor/{i}/{w}/{h}", "frame_ms", "floor_ms")
            rows.append((f"frame: {n}, {w}x{h} ({f:.2f} ms), to its floor ({fl:.2f} ms)", *ratio, 1.3, "x", ""))
    rows.append(("tick of the home screen, damage only, 1920x1080", *timed(frame, "HomeTickDamaged/1920/1080/iterations:2400"), 0.5, "ms", ""))
    for i, n in enumerate(["the summary", "the questions", "the instructions", "the textbook"]):
        for w, h in ((1920, 1080), (3840, 2160)):
            c = f"SectionEntry/{i}/{w}/{h}/iterations:3"
            # The main thread's CPU, and the wall clock, which holds its waits for workers
            # drawing parts of a frame.
            for clock, key in (("", ""), (", wall clock", "_wall")):
                rows.append((f"entering {n} at {w}x{h}: slowest frame{clock}",
                             *timed(screens, c, f"worst_frame{key}_ms"), 41.7, "ms", ""))
                if w == 1920:
                    rows.append((f"entering {n} at {w}x{h}: slowest frame of the opening{clock}",
                                 *timed(screens, c, f"worst_opening_frame{key}_ms"), 16.7, "ms", ""))
    rows.append(("entering the textbook: click to first page and tiles",
                 *timed(screens, "EnterTextbook/iterations:20", "real_time"), 60, "ms", ""))
    # Only what is shown costs: the viewer over 900 pages against the same over its 9, in one loop.
    for label, name in (("click to first page and tiles", "EnterTextbookPages/iterations:10"),
                        ("a tick and its frame at rest", "TextbookTick")):
        many, few, ratio = pair(screens, name, "many_ms", "few_ms")
        rows.append((f"textbook over 900 pages ({many:.2f} ms), {label}, to 9 pages ({few:.2f} ms)", *ratio, 1.3, "x", ""))
    rows.append(("page step under each effect: slowest frame",
                 *timed(screens, "PageStepFrames/iterations:30", "worst_frame_ms"), 8, "ms", ""))
    rows.append(("reading view, 1920x1080: click to its first frame, the page's raster kept",
                 *timed(screens, "OpenReadingView/iterations:20", "real_time"), 100, "ms", ""))
    rows.append(("reading view, 1920x1080: click to the sharp page just turned to, raster made then",
                 *timed(screens, "OpenReadingViewFresh/iterations:9", "real_time"), 100, "ms", ""))
    rows.append(("reading view, 1920x1080: a frame of scrolling, a wheel notch", *timed(screens, "ScrollReadingView/iterations:400"), 41.7, "ms", ""))
    rows.append(("reading view, 3840x2160: click to its first frame, the page's drawing kept",
                 *timed(screens, "OpenReadingView4K/iterations:10", "real_time"), 100, "ms", ""))
    rows.append(("reading view, 3840x2160: a frame of scrolling, a wheel notch", *timed(screens, "ScrollReadingView4K/iterations:400"), 41.7, "ms", ""))
    rows.append(("laying out every text block", *timed(screens, "LayOutEveryText"), 20, "ms", ""))
    rows.append(("an artwork of chained <use>, refused at its first draw", *timed(frame, "UseBombRefused", "real_time"), 100, "ms", ""))
if have("window.txt"):
    for line in open(f"{out}/window.txt"):
        name, threads, hwm, load0, load1, *spells = line.split()
        cpu = [float(s) / 2000 * 100 for s in spells]
        where, size = name.split("-")
        label = "home animating" if where == "home" else "the quietest screen (instructions)"
        note = under(float(load0), float(load1))
        rows.append((f"window {size}p, {label}: CPU of one core", *spread(cpu), 5 if where == "home" else 0.5, "%", note))
        details.append(f"window {size}p, {label}: CPU in five spells of 2 s: " + " ".join(f"{c:.2f}" for c in cpu) + " %")
        mb = int(hwm) / 1024
        rows.append((f"window {size}p, {label}: peak resident memory", mb, mb, mb, 50 if size == "1080" else 90, "MB", note))
        if where == "home":
            print(f"window {size}p, home animating: {threads} threads")
if have("walk-peak.txt"):
    for line in open(f"{out}/walk-peak.txt"):
        size, kb = line.split()
        mb = int(kb) / 1024
        rows.append((f"walk through every screen at {size}, viewer at largest zoom: peak resident memory", mb, mb, mb,
                     50 if size == "1920x1080" else 90, "MB", ""))
        if size == "1920x1080":
            rows.append(("the same walk, for the reading view's own budget: peak resident memory", mb, mb, mb, 80, "MB", ""))
if have("startup.txt"):
    note = under(*map(float, open(f"{out}/startup-load.txt").read().split()))
    for file, label, budget in (("startup.txt", "the first frame in the window", 100),
                                ("startup-full.txt", "the first full-screen frame, no window manager", 120)):
        startup = [float(l) for l in open(f"{out}/{file}")]
        rows.append((f"start-up: process start to {label}", *spread(startup), budget, "ms", note))
        details.append(f"start-up to {label}: " + " ".join(f"{t:.0f}" for t in startup) + " ms")
if have("drag.txt"):
    for line in open(f"{out}/drag.txt"):
        rate, load0, load1, moves, got, *spells = line.split()
        cpu = [float(s) / 1600 * 100 for s in spells]
        rows.append((f"window 2160p, a drag of the page at the largest zoom, {rate} moves/s (reached the lesson: "
                     f"{float(got):.0f}/s): CPU of one core", *spread(cpu), 10, "%", under(float(load0), float(load1))))
        details.append(f"window 2160p, a drag at {rate} moves/s: {moves} moves with the button held reached the lesson; "
                       "CPU in five spells of 1.6 s: " + " ".join(f"{c:.2f}" for c in cpu) + " %")
# A verdict with its spread: a "?" where the repetitions lie on both sides of the budget.
def verdict(value, low, high, budget):
    if value <= budget:
        return "ok?" if high > budget else "ok"
    return "OVER?" if low <= budget else "OVER"
width = max(len(r[0]) for r in rows)
counts = {"ok": 0, "ok?": 0, "OVER?": 0, "OVER": 0}
loaded = 0
for name, value, low, high, budget, unit, note in rows:
    v = verdict(value, low, high, budget)
    counts[v] += 1
    loaded += "above" in note
    print(f"{name:<{width}}  {value:8.2f} {unit:<2} ({low:7.2f} - {high:7.2f})  budget {budget:g} {unit:<2}  {v:<5}"
          + (f"  {note}" if note else ""))
if details:
    print("\nEach repetition (frame/floor=ratio, or 900/9 pages=ratio, in ms) and each spell:")
    for d in details:
        print(f"  {d}")
if loaded:
    print(f"\nwarning: the load average was above the {cores} cores for {loaded} figures of the real window;"
          " their CPU and start-up times are not to be trusted")
print(f"\n{counts['ok']} ok, {counts['ok?']} ok but over in some repetitions (ok?), "
      f"{counts['OVER?']} over but within in some (OVER?), {counts['OVER']} over (OVER); "
      "the median of repetitions judged; frame times are the main thread's CPU time")
PY
