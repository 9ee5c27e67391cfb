#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, unpacks it into a fresh root and
# starts the lesson from there, headless, into the textbook: the viewer module and the
# page files must load from the installed folder. Also validates the desktop entry and
# the metainfo, and shoots the metainfo's screenshot.
#
#   tools/package.sh [BUILD_DIR]      (default build/release, configured by its preset)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
build=${1:-build/release}
if [ "$build" = build/release ]; then cmake --preset release >/dev/null; fi
# What the package holds (the program brings the core and the module with it), and the screenshot.
cmake --build "$build" --target lesson lesson_desktop_files
cmake --build "$build" --target lesson_screenshot >/dev/null

fail() {
  echo "package: $*" >&2
  exit 1
}

echo "== desktop entry and metainfo"
desktop-file-validate packaging/example.velmarin.lesson.desktop
appstreamcli validate --pedantic packaging/example.velmarin.lesson.metainfo.xml
[ -s "$build/packaging/screenshot.png" ] || fail "the driver wrote no screenshot to $build/packaging/screenshot.png"

echo "== package"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B package >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$build"/package/lesson_*.deb)
echo "$deb: $(du -k "$deb" | cut -f1) KiB, installs $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

echo "== lintian"
# Errors fail; warnings are printed for a reader to judge, and may not grow past the two
# known ones (the fonts Debian also packages, CPack's ldconfig call for our private library).
lintian --fail-on error --suppress-tags duplicate-font-file "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$build/lintian.txt" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors in $deb"
warnings=$(grep -c '^W: ' "$build/lintian.txt" || true)
[ "$warnings" -le 2 ] || fail "lintian warns $warnings times, more than the two known warnings"

echo "== unpacked into a fresh root"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
app="$root/usr/lib/lesson"
for f in usr/bin/lesson usr/lib/lesson/lesson usr/lib/lesson/liblessoncore.so usr/lib/lesson/assets/sounds/true1.wav \
  usr/lib/lesson/tessaly/1.svg usr/share/man/man1/lesson.1.gz usr/share/doc/lesson/copyright \
  usr/share/applications/example.velmarin.lesson.desktop usr/share/metainfo/example.velmarin.lesson.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/example.velmarin.lesson.svg \
  usr/share/icons/hicolor/48x48/apps/example.velmarin.lesson.png; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
module=false
if [ -e "$build/quarnel.so" ]; then
  module=true
  [ -e "$app/quarnel.so" ] || fail "the package lacks /usr/lib/lesson/quarnel.so"
fi
if ldd "$app/lesson" | grep -q 'not found'; then fail "$(ldd "$app/lesson" | grep 'not found' | head -1)"; fi
[ "$(readlink -f "$root/usr/bin/lesson")" = "$(readlink -f "$app/lesson")" ] || fail "/usr/bin/lesson does not lead to /usr/lib/lesson/lesson"
desktop-file-validate "$root/usr/share/applications/example.velmarin.lesson.desktop"
# Startup notification is not sent, so the entry must not promise it.
! grep -q '^StartupNotify=true' "$root/usr/share/applications/example.velmarin.lesson.desktop" ||
  fail "the desktop entry asks for startup notification, which the lesson does not send"
# Files for developers stay in the source tree.
if dpkg-deb -c "$deb" | grep -q 'README'; then fail "the package ships $(dpkg-deb -c "$deb" | grep -o '[^ ]*README[^ ]*' | head -1)"; fi
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/lesson.1.gz" >/dev/null
[ "$("$root/usr/bin/lesson" --version)" = "lesson $(dpkg-deb -f "$deb" Version)" ] || fail "--version does not match the package"

echo "== the lesson started from the unpacked root"
run=$(mktemp -d -p "$root" run.XXXX)
printf '%s\n' 'click button_4' 'tick 2' 'settle' 'tick 1' 'settle' 'tick 45' 'shot textbook.png' 'dump textbook.json' >"$run/enter.txt"
# From another working folder: the lesson must find its files from its own executable.
start=$(date +%s%N)
(cd "$run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$root/usr/bin/lesson" --headless --script "$run/enter.txt" \
  2>"$run/stderr.txt" >/dev/null) || fail "the lesson failed: $(head -3 "$run/stderr.txt")"
echo "entered the textbook and settled in $((($(date +%s%N) - start) / 1000000)) ms"
[ -s "$run/textbook.png" ] || fail "no shot was written"
[ -s "$run/textbook.json" ] || fail "no dump was written"
[ ! -s "$run/stderr.txt" ] || fail "the lesson reported: $(head -3 "$run/stderr.txt")"
if $module; then
  grep -q '"url":"quarnel.so","state":"loaded"' "$run/textbook.json" || fail "the viewer module did not load"
  pages=$(grep -o '"url":"tessaly/[0-9]*.svg","state":"loaded"' "$run/textbook.json" | sort -u | wc -l)
  [ "$pages" -eq 9 ] || fail "$pages of the nine textbook pages loaded"
  echo "viewer loaded with its nine pages"
fi

echo "== the window's class is the desktop id"
# Docks group a window with its launcher by that class; no window manager is needed to read it.
wmclass=$(xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
  SDL_AUDIODRIVER=dummy "$1" --windowed 2>/dev/null & pid=$!
  for i in $(seq 50); do win=$(xdotool search --pid $pid 2>/dev/null | head -1); [ -n "$win" ] && break; sleep 0.1; done
  [ -n "$win" ] && xprop -id "$win" WM_CLASS
  kill $pid; wait $pid 2>/dev/null || true' _ "$root/usr/bin/lesson")
[ "$wmclass" = 'WM_CLASS(STRING) = "example.velmarin.lesson", "example.velmarin.lesson"' ] ||
  fail "the window's class is not the desktop id: ${wmclass:-no window}"
echo "$wmclass"

echo "== update channel"
tools/upgrade_check.sh "$build" "$deb"
echo "package: ok"
