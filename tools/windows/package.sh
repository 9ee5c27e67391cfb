#!/usr/bin/env bash
# The Windows packages of the cross build: a zip of the self-contained folder (the program,
# its core and viewer module, the library DLLs it imports from deps.sh's prefix, the GCC
# runtime, assets and tessaly) and an NSIS installer of the same folder (per machine, a
# Start-menu entry with the Arabic name and the icon, an uninstaller, /S for a silent run).
# Then the test: under Wine the installer runs silently, the lesson starts from the
# installed folder, headless, into the textbook (the module and its nine pages must load),
# the uninstaller runs silently, and nothing of the lesson may be left.
#
#   tools/windows/package.sh [BUILD_DIR]   (default build/windows-cross, built by its preset)
#   WINEPREFIX      the Wine prefix of the test (default: deps.sh's, under LESSON_WINDOWS_CACHE)
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${LESSON_WINDOWS_CACHE:-/var/cache/lesson-windows}"
prefix="$cache/prefix"
build=${1:-build/windows-cross}
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$cache/wineprefix}"
unset WINEPATH  # the packages must hold everything they need
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

fail() {
  echo "windows package: $*" >&2
  exit 1
}
[ -f "$build/lesson.exe" ] || fail "$build/lesson.exe is missing (cmake --preset windows-cross && cmake --build --preset windows-cross)"
for tool in x86_64-w64-mingw32-objdump x86_64-w64-mingw32-strip makensis zip rsvg-convert convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/windows/deps.sh installs it)"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="lesson-$version-windows-x64"
out="$build/package"
dir="$out/$name"
rm -rf "$out"
mkdir -p "$dir"

echo "== folder"
cp "$build/lesson.exe" "$build/liblessoncore.dll" "$build/quarnel.dll" "$dir/"
cp -r "$build/assets" "$build/tessaly" "$dir/"
# Every DLL the program and the module import, followed through the DLLs they import,
# from the prefix or the compiler's runtime; the system's own are Windows'.
find_dll() {
  if [ -f "$prefix/bin/$1" ]; then
    echo "$prefix/bin/$1"
  else
    local f
    f=$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")
    [ -f "$f" ] && echo "$f"
  fi
}
todo=("$dir/lesson.exe" "$dir/liblessoncore.dll" "$dir/quarnel.dll")
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -f "$dir/$dll" ] && continue
    if found=$(find_dll "$dll"); then
      cp "$found" "$dir/$dll"
      todo+=("$dir/$dll")
    fi
  done
done
x86_64-w64-mingw32-strip "$dir"/*.exe "$dir"/*.dll
# The Start menu's icon, drawn from the lesson's own.
for size in 16 32 48 256; do rsvg-convert -w $size -h $size -o "$out/icon-$size.png" packaging/icon.svg; done
convert "$out"/icon-16.png "$out"/icon-32.png "$out"/icon-48.png "$out"/icon-256.png "$dir/lesson.ico"
echo "$(ls "$dir"/*.dll | wc -l) DLLs: $(cd "$dir" && ls ./*.dll | tr '\n' ' ')"

echo "== zip"
(cd "$out" && zip -qr "$name.zip" "$name")
echo "$out/$name.zip: $(du -k "$out/$name.zip" | cut -f1) kB"

echo "== installer"
title="النقل والمواصلات في مصر"
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\example.velmarin.lesson'
cat >"$out/lesson.nsi" <<NSI
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
Name "$title"
OutFile "$name-setup.exe"
InstallDir "\$PROGRAMFILES64\\$title"
RequestExecutionLevel admin
Icon "$name\\lesson.ico"
UninstallIcon "$name\\lesson.ico"
VIProductVersion "$version.0"
VIAddVersionKey "ProductName" "$title"
VIAddVersionKey "FileVersion" "$version"
VIAddVersionKey "FileDescription" "$title"
VIAddVersionKey "LegalCopyright" "velmarin"
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext all
  SetOutPath "\$INSTDIR"
  File /r "$name\\*"
  WriteUninstaller "\$INSTDIR\\uninstall.exe"
  CreateShortcut "\$SMPROGRAMS\\$title.lnk" "\$INSTDIR\\lesson.exe" "" "\$INSTDIR\\lesson.ico"
  WriteRegStr HKLM "$key" "DisplayName" "$title"
  WriteRegStr HKLM "$key" "DisplayVersion" "$version"
  WriteRegStr HKLM "$key" "DisplayIcon" "\$INSTDIR\\lesson.ico"
  WriteRegStr HKLM "$key" "InstallLocation" "\$INSTDIR"
  WriteRegStr HKLM "$key" "UninstallString" '"\$INSTDIR\\uninstall.exe"'
  WriteRegStr HKLM "$key" "QuietUninstallString" '"\$INSTDIR\\uninstall.exe" /S'
  WriteRegDWORD HKLM "$key" "NoModify" 1
  WriteRegDWORD HKLM "$key" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "\$SMPROGRAMS\\$title.lnk"
  RMDir /r "\$INSTDIR"
  DeleteRegKey HKLM "$key"
SectionEnd
NSI
(cd "$out" && makensis -V2 -INPUTCHARSET UTF8 lesson.nsi) || fail "makensis failed"
setup="$out/$name-setup.exe"
echo "$setup: $(du -k "$setup" | cut -f1) kB"

echo "== install, start and uninstall under Wine"
# Worktrees share the Wine prefix: one installs at a time.
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX/.lesson-install.lock"
flock 9
drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/$title"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$title.lnk"
regkey="HKLM\\$key"
[ ! -e "$installed" ] || fail "$installed is there before the install"
"$wine" "$setup" /S || fail "the silent install failed"
for f in lesson.exe liblessoncore.dll quarnel.dll uninstall.exe assets/clips/root.xml tessaly/1.svg; do
  [ -f "$installed/$f" ] || fail "the install has no $f"
done
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
"$wine" reg query "$regkey" /v DisplayName >/dev/null 2>&1 || fail "no uninstall entry $regkey"

run=$(mktemp -d /tmp/lesson-windows-package.XXXXXX)
printf '%s\n' 'click button_4' 'tick 2' 'settle' 'tick 1' 'settle' 'tick 45' "shot Z:$run/textbook.png" \
  "dump Z:$run/textbook.json" >"$run/enter.txt"
start=$(date +%s%N)
(cd "$run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$wine" "$installed/lesson.exe" --headless \
  --script "Z:$run/enter.txt" 2>"$run/err.txt") || { cat "$run/err.txt" >&2; fail "the installed lesson failed"; }
echo "entered the textbook from the installed folder in $((($(date +%s%N) - start) / 1000000)) ms"
[ ! -s "$run/err.txt" ] || { cat "$run/err.txt" >&2; fail "the installed lesson said something"; }
[ -s "$run/textbook.png" ] || fail "no shot was written"
grep -q '"url":"quarnel.dll","state":"loaded"' "$run/textbook.json" || fail "the viewer module did not load"
pages=$(grep -o '"url":"tessaly/[0-9]*.svg","state":"loaded"' "$run/textbook.json" | sort -u | wc -l)
[ "$pages" -eq 9 ] || fail "$pages of the nine textbook pages loaded"
echo "viewer loaded with its nine pages"
rm -rf "$run"

# The uninstaller copies itself away and returns at once: its work is awaited.
"$wine" "$installed/uninstall.exe" /S || fail "the silent uninstall failed"
for _ in $(seq 1 60); do
  [ -e "$installed" ] || break
  sleep 1
done
"$(dirname "$wine")/wineserver64" -w 2>/dev/null || true
[ ! -e "$installed" ] || fail "the uninstall left $(find "$installed" | head -5 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu entry"
if "$wine" reg query "$regkey" >/dev/null 2>&1; then fail "the uninstall left $regkey"; fi
echo "installed, started and uninstalled; nothing is left"
