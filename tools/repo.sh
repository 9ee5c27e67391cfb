#!/usr/bin/env bash
# Builds a Debian repository (a flat one: Packages, Packages.gz and Release beside the
# packages) that a school can serve from a file share, a web server or a USB stick.
# Adding a newer package and running this again is the update.
#
#   tools/repo.sh REPO_DIR [DEB...]      (default: the release build's package)
#
# A machine then uses it with one line in /etc/apt/sources.list.d/lesson.list:
#   deb [trusted=yes] file:/media/usb/lesson-repo ./
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/repo.sh REPO_DIR [DEB...]" >&2; exit 2; }
repo=$1
shift
debs=("$@")
if [ ${#debs[@]} -eq 0 ]; then
  shopt -s nullglob
  debs=("$(dirname "$0")"/../build/release/package/lesson_*.deb)
  [ ${#debs[@]} -gt 0 ] || { echo "repo: no package in build/release/package (run tools/package.sh)" >&2; exit 1; }
fi
mkdir -p "$repo"
for d in "${debs[@]}"; do cp "$d" "$repo/"; done
cd "$repo"
# Every version kept in the folder stays installable, so a school can go back one.
dpkg-scanpackages --multiversion . /dev/null 2>/dev/null >Packages
gzip -9nkf Packages
apt-ftparchive -o APT::FTPArchive::Release::Origin=lesson -o APT::FTPArchive::Release::Label=lesson \
  release . >Release
echo "repo: $(grep -c '^Package:' Packages) package(s) in $(pwd)"
