#!/usr/bin/env python3
"""Measures, on the gallery's shots of the reading view, how large the pages' text
comes out in device pixels: for each page the smallest body text (the body face) and
the smallest map label, each as its size (the em) and as the height of its tall
letters (alef and lam, from the top of their stroke to the baseline: the median over
the lines of that size), found in the pixels of the shot.

    tools/gallery.sh OUT                      # or lesson --gallery OUT --states ...
    tools/pages/measure_reading.py OUT [WxH [PAGES_DIR]]  # default 1024x768, tools/pages

It asks make_pages (build/release/tools/pages/make_pages) where every line lies on
its page, finds each line in reading/page-N-top or -foot, whichever shows it whole,
and counts as ink the pixels nearer the line's colour than the background's. Needs
ImageMagick's convert.
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAKE_PAGES = os.path.join(ROOT, "build", "release", "tools", "pages", "make_pages")
BODY_FACE = "AXtManal"
PAGE_W, PAGE_H = 600.0, 848.0
STAGE_W, STAGE_H, BAR = 1024.0, 768.0, 64.0  # the reading view's bar, in lesson pixels


def lines(pages_dir=None):
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "lines.tsv")
        subprocess.run([MAKE_PAGES, "--lines", listing, os.path.join(scratch, "pages")] +
                       ([pages_dir] if pages_dir else []), check=True, stdout=subprocess.DEVNULL)
        rows = open(listing, encoding="utf-8").read().splitlines()
    head = rows[0].split("\t")
    out = []
    for r in rows[1:]:
        d = dict(zip(head, r.split("\t")))
        for k in ("size", "x0", "y0", "x1", "y1", "baseline"):
            d[k] = float(d[k])
        d["page"] = int(d["page"])
        out.append(d)
    return out


class Shot:
    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        parts, pos = [], 0
        while len(parts) < 4:  # P6, width, height, maxval
            while ppm[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            parts.append(ppm[pos:end])
            pos = end
        self.w, self.h = int(parts[1]), int(parts[2])
        self.data = ppm[pos + 1:]

    def px(self, x, y):
        i = 3 * (y * self.w + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]


def ink_rows(shot, x0, x1, y0, y1, colour):
    """Ink pixels per row: a pixel is ink when it lies nearer the text's colour than the
    background's along the line between them (the background is the crop's commonest colour)."""
    counts = {}
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = shot.px(x, y)
            counts[p] = counts.get(p, 0) + 1
    bg = max(counts, key=counts.get)
    d = [c - b for c, b in zip(colour, bg)]
    dd = sum(v * v for v in d) or 1
    rows = []
    for y in range(y0, y1):
        n = 0
        for x in range(x0, x1):
            p = shot.px(x, y)
            v = [a - b for a, b in zip(p, bg)]
            t = sum(a * b for a, b in zip(v, d)) / dd
            off = sum((a - t * b) ** 2 for a, b in zip(v, d))
            if t >= 0.5 and off < 0.15 * dd:
                n += 1
        rows.append(n)
    return rows


def measure(shot, line, k, ox, oy_of):
    """Height in device pixels of the line's tallest connected stroke above its baseline."""
    colour = tuple(int(line["color"][i:i + 2], 16) for i in (1, 3, 5))
    oy = oy_of(line)
    x0, x1 = int(ox + line["x0"] * k), int(ox + line["x1"] * k) + 1
    base = oy + line["baseline"] * k
    size = line["size"] * k
    y0, y1 = int(base - 1.3 * size), int(base + 0.6 * size)
    rows = ink_rows(shot, max(x0, 0), min(x1, shot.w), max(y0, 0), min(y1, shot.h), colour)
    b = int(round(base)) - max(y0, 0)
    # the baseline: the fullest row near where the layout puts it (Arabic letters join on it)
    reach = max(2, int(0.3 * size))
    b = max(range(max(b - reach, 0), min(b + reach + 1, len(rows))), key=lambda i: rows[i])
    top = b
    while top > 0 and rows[top - 1] > 0:
        top -= 1
    return b - top + 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    gallery = sys.argv[1]
    size = sys.argv[2] if len(sys.argv) > 2 else "1024x768"
    pages_dir = sys.argv[3] if len(sys.argv) > 3 else None
    w, h = (float(v) for v in size.split("x"))
    s = min(w / STAGE_W, h / STAGE_H)
    ox, oy = (w - STAGE_W * s) / 2, (h - STAGE_H * s) / 2
    k = STAGE_W * s / PAGE_W
    top_of = lambda line: oy + BAR * s
    foot_of = lambda line: oy + STAGE_H * s - PAGE_H * k
    shots = {}
    best = {}
    for line in lines(pages_dir):
        if line["kind"] == "text" and line["face"] != BODY_FACE:
            continue
        kind = "label" if line["kind"] == "label" else "body"
        n = line["page"]
        # the shot that shows the whole line below the bar
        for state, oy_of in (("top", top_of), ("foot", foot_of)):
            y0, y1 = oy_of(line) + line["y0"] * k, oy_of(line) + line["y1"] * k
            if y0 >= oy + BAR * s and y1 <= oy + STAGE_H * s:
                break
        else:
            continue
        path = os.path.join(gallery, "reading", "page-%d-%s-%s.png" % (n, state, size))
        if path not in shots:
            shots[path] = Shot(path)
        tall = measure(shots[path], line, k, ox, oy_of)
        em = line["size"] * k
        best.setdefault((n, kind), {}).setdefault(round(em, 1), []).append(tall)
    print("at %s: page | smallest body text: size px, alef height px | smallest map label: size px, alef height px"
          % size)
    def smallest(sizes):
        # the smallest size on the page, and the median over its lines: a line with no
        # tall letter, or one that a neighbour's tail or a map's line touches, is outvoted
        if not sizes:
            return None
        em = min(sizes)
        talls = sorted(sizes[em])
        return em, talls[len(talls) // 2]

    for n in range(1, 10):
        b, l = smallest(best.get((n, "body"))), smallest(best.get((n, "label")))
        cell = lambda v: "%.1f, %d" % v if v else "(none)"
        print("%d | %s | %s" % (n, cell(b), cell(l)))


if __name__ == "__main__":
    main()
