#!/usr/bin/env bash
# Builds the libraries of the Windows cross build from Debian's own source packages into one
# prefix: libpng, FreeType, FriBidi, HarfBuzz (without GLib), pixman, Cairo 1.16 (win32 and
# FreeType, no Fontconfig), pugixml, SDL2 and GoogleTest, as DLLs for mingw-w64.
# Prints the prefix on its last line. Skips the work when the prefix was made by this very
# script (its hash, and the hash of the cross files, are kept in the prefix).
#   LESSON_WINDOWS_CACHE  where sources, builds, the prefix and the wine prefix live
#                         (default /var/cache/lesson-windows)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${LESSON_WINDOWS_CACHE:-/var/cache/lesson-windows}"
prefix="$cache/prefix"
jobs="$(nproc)"

packages=(mingw-w64 wine64 libz-mingw-w64-dev meson ninja-build cmake pkgconf dpkg-dev nsis zip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

stamp="$(cat "$0" "$here"/mingw64.cmake.in "$here"/mingw64.meson.in | sha256sum | cut -d' ' -f1)"
# Every worktree's test command shares the prefix: one builds it while the others wait,
# then find it made.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

sysroot="$(dirname "$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libz.a)")")"
mkdir -p "$cache/src" "$cache/build"
rm -rf "$prefix" "$cache/build"/*
mkdir -p "$prefix/lib/pkgconfig" "$prefix/bin" "$prefix/include"
sed -e "s#@PREFIX@#$prefix#g" -e "s#@MINGW_SYSROOT@#$sysroot#g" "$here/mingw64.cmake.in" > "$prefix/mingw64.cmake"
sed -e "s#@PREFIX@#$prefix#g" "$here/mingw64.meson.in" > "$prefix/mingw64.meson"

# Meson's sanity check and CMake's test discovery run wine: without this it makes a
# prefix in the home folder.
export WINEDEBUG=-all WINEPREFIX="$cache/wineprefix"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=

# The source packages come from the machine's own Debian archive.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "No deb-src entry in /etc/apt: add one (Types: deb-src) and run apt-get update" >&2
    exit 1
  fi
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null \
    | sed 's/^Types: deb$/Types: deb-src/' > /etc/apt/sources.list.d/lesson-deb-src.sources
  [ -s /etc/apt/sources.list.d/lesson-deb-src.sources ] || {
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/lesson-deb-src.list
    rm -f /etc/apt/sources.list.d/lesson-deb-src.sources
  }
  apt-get update -qq
fi

# Fetches and unpacks one source package with Debian's patches applied; where the archive
# lacks the package's .dsc or Debian tarball (some security updates), the upstream tarball
# is unpacked as it is, and the log says so.
unpatched=()
fetch() {
  local name="$1" dir
  dir="$(find "$cache/src/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1)"
  if [ -n "$dir" ]; then echo "$dir"; return; fi
  mkdir -p "$cache/src/$name"
  (cd "$cache/src/$name" && apt-get source -qq "$name" >/dev/null 2>&1) || true
  dir="$(find "$cache/src/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$cache/src/$name" && apt-get source -qq --download-only "$name" >/dev/null 2>&1) || true
    local orig
    orig="$(ls "$cache/src/$name"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1)"
    [ -n "$orig" ] || { echo "deps.sh: no source for $name in the archive" >&2; exit 1; }
    mkdir -p "$cache/src/$name/upstream" && tar -xf "$orig" -C "$cache/src/$name/upstream"
    dir="$(find "$cache/src/$name/upstream" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    mv "$dir" "$cache/src/$name/$(basename "$dir")-unpatched" && rmdir "$cache/src/$name/upstream"
    dir="$cache/src/$name/$(basename "$dir")-unpatched"
    echo "deps.sh: $name: Debian's patches could not be fetched; built from the upstream tarball" >&2
  fi
  echo "$dir"
}

meson_build() {
  local name="$1" src; shift
  src="$(fetch "$name")"
  meson setup "$cache/build/$name" "$src" --cross-file "$prefix/mingw64.meson" --prefix="$prefix" \
    --buildtype=release --default-library=shared --wrap-mode=nofallback "$@" >"$cache/build/$name.log" 2>&1 \
    || { tail -n 30 "$cache/build/$name.log" >&2; exit 1; }
  ninja -C "$cache/build/$name" install >>"$cache/build/$name.log" 2>&1 || { tail -n 30 "$cache/build/$name.log" >&2; exit 1; }
}

cmake_build() {
  local name="$1" src; shift
  src="$(fetch "$name")"
  cmake -S "$src" -B "$cache/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$cache/build/$name.log" 2>&1 \
    || { tail -n 30 "$cache/build/$name.log" >&2; exit 1; }
  ninja -C "$cache/build/$name" install >>"$cache/build/$name.log" 2>&1 || { tail -n 30 "$cache/build/$name.log" >&2; exit 1; }
}

# zlib is packaged for mingw; an include flag for the sysroot would break libstdc++'s
# include_next, so its Cflags stay empty.
cat > "$prefix/lib/pkgconfig/zlib.pc" <<PC
Name: zlib
Description: zlib from Debian's mingw-w64 package
Version: 1.2.13
Libs: -lz
Cflags:
PC
cp "$(x86_64-w64-mingw32-gcc-posix -print-file-name=zlib1.dll)" "$prefix/bin/" 2>/dev/null || true

cmake_build libpng1.6 -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_STATIC=OFF \
  -DZLIB_LIBRARY="$sysroot/lib/libz.dll.a" -DZLIB_INCLUDE_DIR="$sysroot/include"
meson_build freetype -Dharfbuzz=disabled -Dbrotli=disabled -Dbzip2=disabled -Dpng=enabled -Dzlib=system
meson_build fribidi -Ddocs=false
meson_build pixman -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled
meson_build harfbuzz -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled -Dicu=disabled \
  -Dfreetype=enabled -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled

cairo_src="$(fetch cairo)"
# Debian's build-system patches (Linux symbol export, maintainer mode, perf tools) do not
# apply to this build, and make would try to rerun automake for them: the generated files
# are marked newer than their inputs, so only the source patches take effect.
(cd "$cairo_src" && touch aclocal.m4 && touch configure && find . -name Makefile.in -exec touch {} + && touch config.h.in)
mkdir -p "$cache/build/cairo"
cairo_build() {
  cd "$cache/build/cairo" &&
  "$cairo_src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
    CC=x86_64-w64-mingw32-gcc-posix CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    --enable-win32 --enable-win32-font --enable-ft --enable-fc=no --enable-png --enable-svg \
    --enable-pdf --enable-ps --enable-script=no --enable-xlib=no --enable-xcb=no --enable-gobject=no \
    --enable-trace=no --enable-interpreter=no --enable-shared --disable-static --disable-gtk-doc &&
  # Fortified calls would need libssp on mingw.
  find . -name Makefile -exec sed -i 's/-Wp,-D_FORTIFY_SOURCE=2//g' {} + &&
  make -j"$jobs" -C src install
}
(cairo_build) >"$cache/build/cairo.log" 2>&1 || { tail -n 30 "$cache/build/cairo.log" >&2; exit 1; }
[ -f "$prefix/lib/pkgconfig/cairo.pc" ] || { echo "deps.sh: cairo installed no cairo.pc" >&2; exit 1; }

cmake_build pugixml -DBUILD_SHARED_LIBS=ON
cmake_build libsdl2 -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
cmake_build googletest -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF

# The compiler's own runtime, which every DLL above and the program need beside them.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$prefix/bin/"
done

echo "$stamp" > "$prefix/.stamp"
echo "$prefix"
