#!/usr/bin/env bash
# The real window on a real X server (Xvfb), bare and under a window manager
# (openbox): where the window goes, what Esc, F11 and --kiosk do to it, that the frame
# fits the window it is drawn into, and that a second start leaves the first alone.
# Usage: window_x11.sh LESSON_BINARY
set -uo pipefail
lesson=$1
for tool in Xvfb xdotool xwininfo import openbox; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export XDG_RUNTIME_DIR=$work SDL_AUDIODRIVER=dummy
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

start() {  # starts the lesson with "$@"; sets $pid and $win
  "$lesson" "$@" </dev/null >/dev/null 2>>"$work/stderr" &
  pid=$!
  pids+=($pid)
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --pid $pid --class lesson 2>/dev/null | head -1)
    [ -n "$win" ] && [ "$(xwininfo -id "$win" 2>/dev/null | awk '/Map State/{print $3}')" = IsViewable ] && break
    sleep 0.05
  done
  [ -n "$win" ] || fail "no window for lesson $*"
  sleep 0.5  # its first frames
}
stop() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; }
geometry() {  # WxH+X+Y of the window's inside, on the screen
  xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^  Width/{w=$2} /^  Height/{h=$2} END{print w "x" h "+" x "+" y}'
}
key() { xdotool mousemove 960 540 key "$1"; sleep 0.6; }
# Light (the lesson) or dark (the bars beside it) at a point of the window's own picture.
shade() {
  timeout 20 import -window "$win" "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -format "%[fx:p{$1,$2}.intensity > 0.5 ? 1 : 0]" info: 2>/dev/null |
    sed 's/1/light/; s/0/dark/'
}
expect() {  # what, wanted, got
  [ "$2" = "$3" ] || fail "$1: wanted $2, got $3"
}
fits() {  # the frame fits the window: the lesson fills a 4:3 window; a wider one has bars
  local g w h; g=$(geometry); w=${g%%x*}; h=${g#*x}; h=${h%%+*}
  if [ $((w * 3)) -gt $((h * 4 + 8)) ]; then
    expect "$1: beside the lesson" dark "$(shade 5 $((h / 2)))"
  else
    expect "$1: the lesson's left edge" light "$(shade 5 $((h / 2)))"
  fi
  expect "$1: the lesson's middle" light "$(shade $((w / 2)) $((h / 2)))"
}

# --- a bare X server: nothing answers a request for full screen ------------------
start
expect "full screen without a window manager" 1920x1080+0+0 "$(geometry)"
fits "full screen"
# What a tick changes reaches the screen: on the instructions, the quietest screen,
# the little car along the foot of the page moves between two shots half a second
# apart (a few thousand pixels a tick, sent without waiting on the server).
xdotool mousemove 686 170 click 1 mousemove 5 5
sleep 2.5
strip() {
  timeout 20 import -window "$win" "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -crop 1440x34+240+1040 +repage "$work/$1.png" 2>/dev/null
}
strip before; sleep 0.5; strip after
moved=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)
[ -n "$moved" ] && [ "$moved" -gt 0 ] 2>/dev/null ||
  fail "the little car at the foot of the page did not move on the screen (pixels changed: $moved)"
key Escape
expect "Esc: the windowed size, centred" 1024x768+448+156 "$(geometry)"
fits "after Esc"
key F11
expect "F11 again" 1920x1080+0+0 "$(geometry)"
fits "after F11"

# One copy: a second start says so on one line and leaves.
: >"$work/stderr"
timeout 20 "$lesson" </dev/null >/dev/null 2>"$work/second"
expect "a second start's status" 0 $?
expect "a second start's message" "lesson: the lesson is already running; it was brought forward" "$(cat "$work/second")"
[ "$(xdotool search --class lesson | wc -l)" -le 2 ] || fail "a second window was opened"
# A crash leaves the lock's file behind, not the lock.
kill -9 $pid
wait $pid 2>/dev/null
start
expect "after a crash, the next start" 1920x1080+0+0 "$(geometry)"
stop

start --windowed
expect "--windowed" 1024x768+448+156 "$(geometry)"
key F11
expect "F11 from a window" 1920x1080+0+0 "$(geometry)"
fits "F11 from a window"
stop

start --kiosk
key Escape
key F11
expect "--kiosk after Esc and F11" 1920x1080+0+0 "$(geometry)"
stop

start --display 3
expect "--display 3 of one" 1920x1080+0+0 "$(geometry)"
grep -q "display 3 does not exist (there is 1)" "$work/stderr" || fail "--display 3: no line says it does not exist"
stop

# --- under a window manager ---------------------------------------------------
openbox </dev/null >/dev/null 2>&1 &
pids+=($!)
sleep 1
start
expect "full screen under openbox" 1920x1080+0+0 "$(geometry)"
key Escape
g=$(geometry)
read -r left right top bottom < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
w=${g%%x*}; rest=${g#*x}; h=${rest%%+*}; rest=${rest#*+}; x=${rest%%+*}; y=${rest#*+}
expect "Esc under openbox: the windowed size" 1024x768 "${w}x${h}"
if [ $((x - left)) -lt 0 ] || [ $((y - top)) -lt 0 ] || [ $((x + w + right)) -gt 1920 ] || [ $((y + h + bottom)) -gt 1080 ]; then
  fail "Esc under openbox: the window and its frame are not all on the screen ($g, frame $left $right $top $bottom)"
fi
fits "Esc under openbox"
key F11
expect "F11 under openbox" 1920x1080+0+0 "$(geometry)"
fits "F11 under openbox"
stop

[ $failures -eq 0 ] && echo "window checks passed"
exit $((failures > 0))
