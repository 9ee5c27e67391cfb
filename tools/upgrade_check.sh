#!/usr/bin/env bash
# The update channel, end to end: version N installed with apt from a repository made
# by tools/repo.sh, version N+1 built and added to it, the machine upgraded through apt,
# the upgraded lesson started, and nothing of N left behind. Purges at the end, so the
# machine is left as it was found. Needs root; skipped (saying so) without it, or when
# the lesson is already installed here.
#
#   tools/upgrade_check.sh BUILD_DIR DEB_OF_N
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
deb=$2
fail() {
  echo "upgrade: $*" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  echo "upgrade: skipped (installing through apt needs root)"
  exit 0
fi
# One check at a time on a shared machine: each installs and purges the same package.
exec 9>/tmp/lesson-upgrade-check.lock
flock 9
if dpkg-query -W -f='${Status}' lesson 2>/dev/null | grep -q 'ok installed'; then
  echo "upgrade: skipped (lesson is installed on this machine; left as it is)"
  exit 0
fi

work=$(mktemp -d)
chmod 755 "$work"  # apt reads a file: source as its own unprivileged user
version=$(dpkg-deb -f "$deb" Version)
next="$version.1"
apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Get::List-Cleanup=0"
  -o "DPkg::Lock::Timeout=300" -o "Dpkg::Use-Pty=0")
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb [trusted=yes] file:$work/repo ./" >"$work/sources.list"
apt() { DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" -y -qq "$@" >>"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get $* failed"
}; }
restore() {
  if dpkg-query -W -f='${Status}' lesson 2>/dev/null | grep -q 'installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" -y -qq purge lesson >/dev/null 2>&1 || dpkg --purge lesson >/dev/null
  fi
  rm -rf "$work"
  # The build folder goes back to version N.
  cmake -B "$build" -ULESSON_VERSION >/dev/null
  cmake --build "$build" --target lesson lesson_desktop_files >/dev/null
}
trap restore EXIT

echo "== version $next built"
cmake -B "$build" -DLESSON_VERSION="$next" >/dev/null
cmake --build "$build" --target lesson lesson_desktop_files >/dev/null
rm -rf "$build/package-next"
(cd "$build" && cpack -G DEB -B package-next >cpack-next.log 2>&1) || fail "cpack of $next failed"
debNext=$(ls "$build"/package-next/lesson_"$next"_*.deb)

echo "== $version installed from the repository"
tools/repo.sh "$work/repo" "$deb" >/dev/null
apt update
apt install --no-install-recommends lesson
[ "$(dpkg-query -W -f='${Version}' lesson)" = "$version" ] || fail "apt installed $(dpkg-query -W -f='${Version}' lesson), not $version"
dpkg-query -L lesson | sort >"$work/files-n"

echo "== upgraded to $next through apt"
tools/repo.sh "$work/repo" "$debNext" >/dev/null
apt update
apt install --only-upgrade lesson
[ "$(dpkg-query -W -f='${Version}' lesson)" = "$next" ] || fail "apt left version $(dpkg-query -W -f='${Version}' lesson), not $next"
[ "$(/usr/bin/lesson --version)" = "lesson $next" ] || fail "/usr/bin/lesson says $(/usr/bin/lesson --version), not $next"
# Every file is N+1's own (checksums as packaged), none that only N had remains, and
# nothing in the application's folder belongs to no package.
verify=$(dpkg --verify lesson) || true
[ -z "$verify" ] || fail "files differ from version $next: $verify"
dpkg-query -L lesson | sort >"$work/files-next"
while read -r f; do
  [ -e "$f" ] && ! grep -qxF "$f" "$work/files-next" && fail "$f of version $version is left"
done <"$work/files-n"
while read -r f; do
  grep -qxF "$f" "$work/files-next" || fail "$f belongs to no package"
done < <(find /usr/lib/lesson)

run=$(mktemp -d)
printf '%s\n' 'click button_4' 'tick 2' 'settle' 'tick 1' 'settle' 'tick 45' 'dump textbook.json' >"$run/enter.txt"
(cd "$run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy /usr/bin/lesson --headless --script "$run/enter.txt" \
  >/dev/null 2>"$run/stderr.txt") || fail "the upgraded lesson failed: $(head -3 "$run/stderr.txt")"
[ ! -s "$run/stderr.txt" ] || fail "the upgraded lesson reported: $(head -3 "$run/stderr.txt")"
if [ -e /usr/lib/lesson/quarnel.so ]; then
  grep -q '"url":"quarnel.so","state":"loaded"' "$run/textbook.json" || fail "the upgraded viewer module did not load"
fi
rm -rf "$run"

echo "== purged"
apt purge lesson
[ ! -e /usr/lib/lesson ] || fail "/usr/lib/lesson is left after the purge"
[ ! -e /usr/bin/lesson ] || fail "/usr/bin/lesson is left after the purge"
echo "upgrade: ok ($version to $next through apt, purged)"
