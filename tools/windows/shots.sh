#!/usr/bin/env bash
# The Windows build's look against the Linux build's: every state of the gallery (home, the
# summary's and the quiz's pages, the instructions, the textbook and its reading view, with
# everything tools/gallery/states.txt adds) shot headless at 1024x768 and 1920x1080 by both
# builds, the Windows one under Wine, and compared shot by shot. A shot passes when its file
# is the same, or else when no pixel is more than 64/255 away (ImageMagick's colour distance,
# -fuzz 25%) and at most 0.1 % of its pixels are more than 8/255 away (-fuzz 3%). Fails naming
# every shot that differs. The contact sheets are left out: their labels are set in the
# system's own sans-serif, which is not the lesson's and differs from system to system.
#
#   tools/windows/shots.sh [LINUX_BUILD] [WINDOWS_BUILD]   (default build/release, build/windows-cross)
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${LESSON_WINDOWS_CACHE:-/var/cache/lesson-windows}"
linux=${1:-build/release}
windows=${2:-build/windows-cross}
fail() {
  echo "windows shots: $*" >&2
  exit 1
}
[ -x "$linux/lesson" ] || fail "$linux/lesson is missing (cmake --build --preset release)"
[ -f "$windows/lesson.exe" ] || fail "$windows/lesson.exe is missing (cmake --build --preset windows-cross)"
for tool in compare identify; do command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install imagemagick)"; done
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$cache/wineprefix}"
export WINEPATH="Z:$cache/prefix/bin;Z:$(realpath "$windows")"

work=$(mktemp -d "${TMPDIR:-/tmp}/lesson-windows-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
sed -E 's/^(sizes [^:]*):.*/\1: 1024x768 1920x1080/' tools/gallery/states.txt >"$work/states.txt"
start=$(date +%s)
# Both at once: each is one process that runs its states one after the other.
"$linux/lesson" --gallery "$work/linux" --states "$work/states.txt" >"$work/linux.log" 2>&1 &
linux_pid=$!
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$wine" "$windows/lesson.exe" --gallery "Z:$work/windows" \
  --states "Z:$work/states.txt" >"$work/windows.log" 2>&1 || { cat "$work/windows.log" >&2; fail "the Windows gallery failed"; }
wait "$linux_pid" || { cat "$work/linux.log" >&2; fail "the Linux gallery failed"; }
shot=$(date +%s)

shots() { (cd "$1" && find . -mindepth 2 -name '*.png' | sed 's#^\./##' | sort); }
shots "$work/linux" >"$work/linux.txt"
shots "$work/windows" >"$work/windows.txt"
[ -s "$work/linux.txt" ] || fail "the Linux gallery shot nothing"
differ=()
while IFS= read -r f; do differ+=("$f: only the Windows build shot it"); done < <(comm -13 "$work/linux.txt" "$work/windows.txt")
same=0 close=0
while IFS= read -r f; do
  a="$work/linux/$f" b="$work/windows/$f"
  if [ ! -f "$b" ]; then
    differ+=("$f: the Windows build shot none")
    continue
  fi
  if cmp -s "$a" "$b"; then
    same=$((same + 1))
    continue
  fi
  far=$(compare -metric AE -fuzz 25% "$a" "$b" null: 2>&1 || true)
  near=$(compare -metric AE -fuzz 3% "$a" "$b" null: 2>&1 || true)
  read -r width height < <(identify -format '%w %h\n' "$a")
  pixels=$((width * height))
  if ! [[ "$far" =~ ^[0-9]+$ && "$near" =~ ^[0-9]+$ ]]; then
    differ+=("$f: not comparable (${far//$'\n'/ })")
  elif [ "$far" -gt 0 ] || [ $((near * 1000)) -gt "$pixels" ]; then
    differ+=("$f: $far pixels more than 64/255 away, $near more than 8/255 of $pixels")
  else
    close=$((close + 1))
  fi
done <"$work/linux.txt"
total=$(wc -l <"$work/linux.txt")
echo "windows shots: $total shots at 1024x768 and 1920x1080: $same the same file, $close within the" \
  "tolerance, ${#differ[@]} differing (shot in $((shot - start)) s, compared in $(($(date +%s) - shot)) s)"
if [ ${#differ[@]} -gt 0 ]; then
  printf '  %s\n' "${differ[@]}" >&2
  fail "${#differ[@]} shots of the Windows build differ from the Linux build's"
fi
