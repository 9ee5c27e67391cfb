#!/usr/bin/env bash
# Writes assets/tessaly/previews/N-H.png: each page rasterised at the heights the
# viewer shows it at (the page, the thumbnail), so that entering the textbook
# decodes small PNGs instead of parsing the vector pages. Run after make_pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
mkdir -p assets/tessaly/previews
for svg in assets/tessaly/[0-9]*.svg; do
  n=$(basename "$svg" .svg)
  for h in 1400 200; do rsvg-convert -h "$h" "$svg" -o "assets/tessaly/previews/$n-$h.png"; done
done
