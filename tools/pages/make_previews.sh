#!/usr/bin/env bash
# Writes assets/tessaly/previews/N-H.png: each page rasterised at the heights the
# viewer shows it at (the page, the thumbnail), so that entering the textbook
# decodes small PNGs instead of parsing the vector pages. Run after make_pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v convert >/dev/null || { echo "needs convert (apt-get install imagemagick)" >&2; exit 1; }
mkdir -p assets/tessaly/previews
for svg in assets/tessaly/[0-9]*.svg; do
  n=$(basename "$svg" .svg)
  # The same pixels written again with every row filtered "up" and no extra chunks: each
  # page's rows differ little from the row above, so this decodes in about half the time
  # of rsvg-convert's own adaptive filtering, and is smaller.
  for h in 1400 200; do
    rsvg-convert -h "$h" "$svg" | convert png:- -strip -define png:compression-filter=2 \
      -define png:compression-level=9 -define png:compression-strategy=0 -define png:color-type=6 \
      "png32:assets/tessaly/previews/$n-$h.png"
  done
done
