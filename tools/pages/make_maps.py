#!/usr/bin/env python3
"""Writes the maps of the textbook pages (tools/pages/art/map_*.svg) from real
outlines: GSHHG coastlines, rivers, canals and borders as Debian's GMT dumps them
(apt-get install gmt gmt-gshhg-high). Run it by hand once; its output is committed,
so the build never needs GMT.

    tools/pages/make_maps.py            # writes the maps, prints the places' positions

Railways and roads are not in GSHHG: they are drawn as schematic lines between
real places, as school maps draw them. Every map's units are page units at the size
the pages place it, so a label's position on a page is the map's position plus the
place's position printed here.
"""

import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.join(HERE, "art")

# Places (latitude N, longitude E).
PLACES = {
    "cairo": (30.04, 31.24), "alexandria": (31.20, 29.92), "port_said": (31.26, 32.30),
    "ismailia": (30.60, 32.27), "suez": (29.97, 32.55), "damietta": (31.42, 31.81),
    "rosetta": (31.40, 30.42), "tanta": (30.79, 31.00), "kafr_el_zayyat": (30.82, 30.82),
    "beni_suef": (29.07, 31.10), "minya": (28.10, 30.75), "asyut": (27.18, 31.18),
    "qena": (26.16, 32.73), "luxor": (25.69, 32.64), "aswan": (24.09, 32.90),
    "safaga": (26.73, 33.94), "hurghada": (27.26, 33.81), "marsa_matruh": (31.35, 27.24),
    "el_arish": (31.13, 33.80), "sharm_el_sheikh": (27.91, 34.33),
}

# Colours of the page palette: pale sea, sand for Egypt, grey-sand for its neighbours.
SEA, LAND, NEIGHBOUR, SHORE = "#dcecf5", "#f6e9c8", "#eeebe3", "#7fa6bf"
WATER, BORDER = "#2f7fc1", "#9a7b58"
ROAD, RAIL, MARK = "#b3362d", "#333333", "#6a2c70"


# ---------------------------------------------------------------- GMT input

def gmt(region, *args):
    r = "-R%g/%g/%g/%g" % region
    try:
        # GMT keeps a history file in its working folder: give it a scratch one.
        with tempfile.TemporaryDirectory() as scratch:
            out = subprocess.run(["gmt", "coast", r, "-Dh", "-M", *args], check=True, cwd=scratch,
                                 capture_output=True, text=True).stdout
    except FileNotFoundError:
        sys.exit("make_maps: gmt is not installed (apt-get install gmt gmt-gshhg-high)")
    except subprocess.CalledProcessError as e:
        sys.exit("make_maps: gmt coast %s failed: %s" % (" ".join(args), e.stderr.strip()))
    segs, cur = [], None
    for line in out.splitlines():
        if line.startswith(">"):
            m = re.search(r"Level (\d+)", line)
            cur = []
            segs.append((int(m.group(1)) if m else 0, cur))
        elif line.strip() and cur is not None:
            lon, lat = map(float, line.split()[:2])
            cur.append((lon, lat))
    return [(lvl, s) for lvl, s in segs if len(s) > 1]


def stitch(lines, reverse=False):
    """Joins pieces cut at GMT's bin edges into whole lines (and rings)."""
    key = lambda p: (round(p[0], 4), round(p[1], 4))
    chains = [list(c) for c in lines if len(c) > 1 and key(c[0]) != key(c[-1]) or len(c) > 2]
    done = []
    while chains:
        c = chains.pop()
        grown = True
        while grown and key(c[0]) != key(c[-1]):
            grown = False
            for i, d in enumerate(chains):
                if key(d[0]) == key(c[-1]):
                    c += d[1:]
                elif reverse and key(d[-1]) == key(c[-1]):
                    c += d[-2::-1]
                elif key(d[-1]) == key(c[0]):
                    c[:0] = d[:-1]
                elif reverse and key(d[0]) == key(c[0]):
                    c[:0] = d[:0:-1]
                else:
                    continue
                chains.pop(i)
                grown = True
                break
        done.append(c)
    return done


def close_on_frame(chains, region):
    """Shore lines keep land on their left; a line that leaves the frame is closed by
    walking the frame counter-clockwise to the next line that enters it."""
    w, e, s, n = region
    per = 2 * (e - w) + 2 * (n - s)

    def t(p):  # position along the frame, counter-clockwise from the north-west corner
        x, y = p
        if abs(x - w) < 1e-6: return n - y
        if abs(y - s) < 1e-6: return (n - s) + (x - w)
        if abs(x - e) < 1e-6: return (n - s) + (e - w) + (y - s)
        return 2 * (n - s) + (e - w) + (e - x)

    corners = [(0.0, (w, n)), (n - s, (w, s)), (n - s + e - w, (e, s)), (2 * (n - s) + e - w, (e, n))]
    rings = [c for c in chains if c[0] == c[-1]]
    open_ = [c for c in chains if c[0] != c[-1]]
    used = [False] * len(open_)
    for i in range(len(open_)):
        if used[i]:
            continue
        ring, j = [], i
        while not used[j]:
            used[j] = True
            ring += open_[j]
            t0 = t(open_[j][-1])
            # the next entering line along the frame
            best, bestd = None, None
            for k, c in enumerate(open_):
                d = (t(c[0]) - t0) % per
                if bestd is None or d < bestd:
                    best, bestd = k, d
            for tc, p in sorted(corners, key=lambda cp: (cp[0] - t0) % per):
                if (tc - t0) % per < bestd:
                    ring.append(p)
            j = best
        rings.append(ring)
    return rings


# ---------------------------------------------------------------- geometry

class Map:
    def __init__(self, name, region, width):
        self.name, self.region = name, region
        w, e, s, n = region
        self.cos = math.cos(math.radians((s + n) / 2))
        self.k = width / ((e - w) * self.cos)
        self.width, self.height = width, (n - s) * self.k
        self.body = []
        self.key_rows = []

    def xy(self, lon, lat):
        w, e, s, n = self.region
        return ((lon - w) * self.cos * self.k, (n - lat) * self.k)

    def place(self, name):
        lat, lon = PLACES[name]
        return self.xy(lon, lat)

    def inside(self, lon, lat, margin=0.0):
        w, e, s, n = self.region
        return w - margin <= lon <= e + margin and s - margin <= lat <= n + margin


def simplify(pts, tol):
    """Douglas-Peucker, iterative."""
    if len(pts) < 3:
        return pts
    keep = [False] * len(pts)
    keep[0] = keep[-1] = True
    stack = [(0, len(pts) - 1)]
    while stack:
        a, b = stack.pop()
        (ax, ay), (bx, by) = pts[a], pts[b]
        dx, dy = bx - ax, by - ay
        ll = math.hypot(dx, dy)
        far, fi = -1.0, -1
        for i in range(a + 1, b):
            px, py = pts[i]
            d = abs(dx * (ay - py) - dy * (ax - px)) / ll if ll else math.hypot(px - ax, py - ay)
            if d > far:
                far, fi = d, i
        if far > tol:
            keep[fi] = True
            stack += [(a, fi), (fi, b)]
    return [p for p, k in zip(pts, keep) if k]


def clip_line(m, line):
    """Pieces of a polyline inside the map's frame (points outside are dropped)."""
    pieces, cur = [], []
    for lon, lat in line:
        if m.inside(lon, lat, 0.05):
            cur.append((lon, lat))
        elif cur:
            pieces.append(cur)
            cur = []
    if cur:
        pieces.append(cur)
    return [p for p in pieces if len(p) > 1]


MIN_RING = 0.3  # square units


def path_d(m, pts, closed, tol):
    xy = simplify([m.xy(lon, lat) for lon, lat in pts], tol)
    if len(xy) < (3 if closed else 2):
        return "", 0
    # Islets and ponds smaller than a letter's dot only cost points.
    if closed and abs(ring_area(xy)) < MIN_RING:
        return "", 0
    d = "M" + " ".join("%.1f %.1f" % p for p in xy) + ("Z" if closed else "")
    return d, len(xy)


def ring_area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1])) / 2


# ---------------------------------------------------------------- drawing

def egypt_mask(borders):
    """Egypt's land: the Libyan border, 22 degrees north to the Red Sea, and the
    Rafah - Taba border; sea around it may be included, the land fill decides."""
    def chain(a, b):
        """The stretch of a border line between the points nearest to a and b."""
        for c in borders:
            dist = lambda q: [abs(p[0] - q[0]) + abs(p[1] - q[1]) for p in c]
            da, db = dist(a), dist(b)
            i, j = da.index(min(da)), db.index(min(db))
            if da[i] < 0.05 and db[j] < 0.05:
                return c[i:j + 1] if i <= j else c[j:i + 1][::-1]
        sys.exit("make_maps: no border from %s to %s in GSHHG's output" % (a, b))
    libya = chain((25.15, 31.65), (25.0, 22.0))
    sinai = chain((34.9, 29.49), (34.22, 31.32))
    return ([(25.15, 33.0)] + libya + [(37.5, 22.0), (37.2, 25.0), (35.6, 27.0), (34.62, 28.0), (34.78, 28.8)]
            + sinai + [(34.3, 33.0)])


class Drawing:
    def __init__(self, m, tol):
        self.m, self.tol, self.points, self.parts = m, tol, 0, []

    def path(self, pts, closed=False):
        d, n = path_d(self.m, pts, closed, self.tol)
        self.points += n
        return d

    def add(self, s):
        self.parts.append(s)


def base(m, tol, shade_egypt=True, rivers=True, canals=False):
    r = m.region
    big = (r[0] - 0.2, r[1] + 0.2, r[2] - 0.2, r[3] + 0.2)
    # GMT clips to the frame it is given; a frame a little larger keeps the closing
    # edges out of sight.
    shore = gmt(big, "-W")
    land = close_on_frame(stitch([s for lvl, s in shore if lvl == 1]), big)
    lakes = stitch([s for lvl, s in shore if lvl == 2])
    isles = stitch([s for lvl, s in shore if lvl == 3])
    borders = stitch([s for _, s in gmt((22, 40, 19, 34), "-N1")], reverse=True)
    dr = Drawing(m, tol)
    dr.add('<rect width="%.1f" height="%.1f" fill="%s"/>' % (m.width, m.height, SEA))
    land_d = " ".join(filter(None, (dr.path(c, True) for c in land)))
    lake_d = " ".join(filter(None, (dr.path(c, True) for c in lakes)))
    isle_d = " ".join(filter(None, (dr.path(c, True) for c in isles)))
    dr.add('<path d="%s" fill="%s"/>' % (land_d, NEIGHBOUR if shade_egypt else LAND))
    if shade_egypt:
        mask = dr.path(egypt_mask(borders), True)
        dr.add('<clipPath id="eg"><path d="%s"/></clipPath>' % mask)
        dr.add('<path d="%s" fill="%s" clip-path="url(#eg)"/>' % (land_d, LAND))
    dr.add('<path d="%s" fill="%s" stroke="%s" stroke-width="0.5"/>' % (lake_d, SEA, SHORE))
    if isle_d:
        dr.add('<path d="%s" fill="%s"/>' % (isle_d, LAND))
    dr.add('<path d="%s" fill="none" stroke="%s" stroke-width="0.6" stroke-linejoin="round"/>' % (land_d, SHORE))
    # Borders: the Egyptian map keeps the border on 22 degrees north to the Red Sea.
    keep = []
    for c in borders:
        if any(abs(lon - 35.62) < 0.05 and abs(lat - 23.13) < 0.05 for lon, lat in (c[0], c[-1])):
            continue
        keep += clip_line(m, c)
    coast22 = max([lon for c in land for (lon, lat), (lon2, lat2) in zip(c, c[1:])
                   if (lat - 22) * (lat2 - 22) <= 0 and lon < 37.5] or [37.0])
    keep.append([(33.18, 22.0), (coast22, 22.0)])
    bd = " ".join(filter(None, (dr.path(c) for c in keep)))
    dr.add('<path d="%s" fill="none" stroke="%s" stroke-width="0.8" stroke-dasharray="3 1.6"/>' % (bd, BORDER))
    if rivers:
        nile = stitch([s for _, s in gmt(big, "-I1")], reverse=True)
        nd = " ".join(filter(None, (dr.path(c) for c in nile for c in clip_line(m, c))))
        dr.add('<path d="%s" fill="none" stroke="%s" stroke-width="%.1f" stroke-linejoin="round" '
               'stroke-linecap="round"/>' % (nd, WATER, 1.4 if canals else 1.1))
    if canals:
        cn = stitch([s for _, s in gmt(big, "-I8")], reverse=True)
        cd = " ".join(filter(None, (dr.path(c) for c in cn for c in clip_line(m, c))))
        dr.add('<path d="%s" fill="none" stroke="%s" stroke-width="0.9" stroke-linecap="round"/>' % (cd, WATER))
    return dr


def suez_canal(dr, width):
    """The canal is the narrow gap between Africa's and Asia's shores. GSHHG holds
    its reaches between the lakes; they are joined north to south, through Lake
    Timsah and the Bitter Lakes, from Port Said to Suez."""
    reaches = [c for c in stitch([s for _, s in gmt((32.1, 32.8, 29.85, 31.35), "-I8")], reverse=True)
               if all(32.2 <= lon <= 32.65 and 29.9 <= lat <= 31.3 for lon, lat in c)]
    reaches = [c if c[0][1] > c[-1][1] else c[::-1] for c in reaches]
    reaches.sort(key=lambda c: -c[0][1])
    main, side = [(32.31, 31.27)], []
    for c in reaches:
        # a reach that starts north of where the canal has got to runs beside it
        if c[0][1] > main[-1][1] + 0.01:
            side.append(c)
        else:
            main.extend(c)
    main.append((32.56, 29.93))
    d = " ".join([dr.path(main)] + [dr.path(c) for c in side])
    dr.add('<path d="%s" fill="none" stroke="%s" stroke-width="%.1f" stroke-linejoin="round"/>' % (d, WATER, width))


LEGEND_X, LEGEND_ROW, LEGEND_W = 10.0, 20.0, 128.0


def legend(m, symbols):
    """A key in the Western Desert, in the map's lower left corner: one symbol a row
    at its right end; the page's definition file writes the words to the left of each
    (rows from legend_top(m, n) + 12, LEGEND_ROW apart)."""
    top = legend_top(m, len(symbols))
    out = ['<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" rx="4" fill="#ffffff" fill-opacity="0.85" '
           'stroke="#b9a98f" stroke-width="0.6"/>' % (LEGEND_X, top, LEGEND_W, legend_height(len(symbols)))]
    for i, sym in enumerate(symbols):
        out.append('<g transform="translate(%.1f %.1f)">%s</g>' % (LEGEND_X + LEGEND_W - 12, top + 12 + i * LEGEND_ROW,
                                                                   sym))
    m.key_rows = [top + 12 + i * LEGEND_ROW for i in range(len(symbols))]
    return out


def legend_height(rows):
    return rows * LEGEND_ROW + 4


def legend_top(m, rows):
    return m.height - legend_height(rows) - 22


KEY_CAPITAL = ('<circle r="3.6" fill="#ffffff" stroke="#333333" stroke-width="1"/>'
               '<circle r="1.6" fill="#333333"/>')
KEY_TOWN = '<circle r="2.2" fill="#ffffff" stroke="#333333" stroke-width="0.9"/>'
KEY_ROAD = '<path d="M-7 0h14" stroke="%s" stroke-width="1.6"/>' % ROAD
KEY_RAIL = ('<path d="M-7 0h14" stroke="%s" stroke-width="2.4"/><path d="M-7 0h14" stroke="#ffffff" '
            'stroke-width="1.2" stroke-dasharray="3 3"/>' % RAIL)


def lake(m, lon, lat, rx, ry, angle):
    x, y = m.xy(lon, lat)
    return ('<ellipse cx="%.1f" cy="%.1f" rx="%.1f" ry="%.1f" transform="rotate(%g %.1f %.1f)" fill="%s" stroke="%s" '
            'stroke-width="0.5"/>' % (x, y, rx, ry, angle, x, y, SEA, SHORE))


def dot(m, name, r=2.2, fill="#ffffff", stroke="#333333"):
    x, y = m.place(name)
    return '<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" stroke="%s" stroke-width="0.9"/>' % (x, y, r, fill, stroke)


def capital(m):
    x, y = m.place("cairo")
    return ('<circle cx="%.1f" cy="%.1f" r="3.6" fill="#ffffff" stroke="#333333" stroke-width="1"/>'
            '<circle cx="%.1f" cy="%.1f" r="1.6" fill="#333333"/>' % (x, y, x, y))


def route(m, names):
    pts = [m.place(n) for n in names]
    return "M" + " ".join("%.1f %.1f" % p for p in pts)


def anchor_symbol():
    """A port: a small anchor in a round badge."""
    return ('<circle r="5.2" fill="%s"/>'
            '<path d="M0 -3.2v5.6M-2 -1.2h4M-3 0.8q0 2.4 3 2.4q3 0 3-2.4" fill="none" stroke="#ffffff" '
            'stroke-width="0.9" stroke-linecap="round"/><circle cy="-3.3" r="0.9" fill="none" stroke="#ffffff" '
            'stroke-width="0.7"/>' % MARK)


def plane_symbol(fill="#1f5f99"):
    """An airport: a small aeroplane seen from above, nose to the north."""
    return ('<circle r="5.4" fill="%s"/>'
            '<path d="M0 -4l0.8 1.2v1.8l3.2 1.8v0.9l-3.2-0.9v1.9l1.1 0.9v0.7l-1.9-0.5l-1.9 0.5v-0.7l1.1-0.9'
            'v-1.9l-3.2 0.9v-0.9l3.2-1.8v-1.8z" fill="#ffffff"/>' % fill)


def at(m, name, symbol):
    x, y = m.place(name)
    return '<g transform="translate(%.1f %.1f)">%s</g>' % (x, y, symbol)


def write(m, dr, extra=()):
    parts = dr.parts + list(extra)
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="%.1f" height="%.1f" viewBox="0 0 %.1f %.1f">\n'
           % (m.width, m.height, m.width, m.height) + "\n".join(parts) + "\n</svg>\n")
    path = os.path.join(ART, m.name + ".svg")
    with open(path, "w") as f:
        f.write(svg)
    print("%s: %.1f x %.1f, %d points, %d bytes" % (m.name, m.width, m.height, dr.points, len(svg)))
    for n in sorted(PLACES):
        lat, lon = PLACES[n]
        if m.inside(lon, lat):
            print("    %-16s %6.1f %6.1f" % ((n,) + m.place(n)))
    if m.key_rows:
        print("    key rows at y %s" % " ".join("%.1f" % y for y in m.key_rows))


# Egypt with a band of sea along the north, where the coast's towns are named.
EGYPT = (24.6, 36.9, 21.4, 32.6)


def main():
    os.makedirs(ART, exist_ok=True)

    # Roads: the main highways out of Cairo, the Nile-valley road and the coast roads.
    m = Map("map_roads", EGYPT, 300)
    dr = base(m, 0.3)
    suez_canal(dr, 1.0)
    roads = [["alexandria", "cairo"], ["cairo", "ismailia", "port_said"], ["cairo", "suez"],
             ["cairo", "beni_suef", "minya", "asyut", "qena", "luxor", "aswan"],
             ["alexandria", "marsa_matruh"], ["port_said", "el_arish"], ["suez", "hurghada", "safaga"],
             ["qena", "safaga"], ["suez", "sharm_el_sheikh"]]
    ex = ['<path d="%s" fill="none" stroke="%s" stroke-width="1.6" stroke-linejoin="round" '
          'stroke-linecap="round"/>' % (" ".join(route(m, r) for r in roads), ROAD)]
    # Towns the roads reach; Damietta, off the drawn roads, would only crowd the Delta's coast.
    ex += [dot(m, n) for n in PLACES if n not in ("cairo", "kafr_el_zayyat", "tanta", "rosetta", "damietta")]
    ex += [capital(m)]
    ex += legend(m, [KEY_CAPITAL, KEY_TOWN, KEY_ROAD])
    write(m, dr, ex)

    # Railways: the first line and the main lines of the network.
    m = Map("map_rail", EGYPT, 300)
    dr = base(m, 0.3)
    suez_canal(dr, 1.0)
    lines = [["alexandria", "kafr_el_zayyat", "tanta", "cairo"], ["cairo", "ismailia", "port_said"],
             ["ismailia", "suez"], ["cairo", "beni_suef", "minya", "asyut", "qena", "luxor", "aswan"],
             ["alexandria", "marsa_matruh"], ["tanta", "damietta"], ["qena", "safaga"]]
    d = " ".join(route(m, r) for r in lines)
    ex = ['<path d="%s" fill="none" stroke="%s" stroke-width="2.4" stroke-linejoin="round"/>' % (d, RAIL),
          '<path d="%s" fill="none" stroke="#ffffff" stroke-width="1.2" stroke-dasharray="3 3"/>' % d]
    ex += [dot(m, n) for n in ("alexandria", "tanta", "port_said", "ismailia", "suez", "damietta", "beni_suef",
                               "minya", "asyut", "qena", "luxor", "aswan", "marsa_matruh", "safaga")] + [capital(m)]
    ex += legend(m, [KEY_CAPITAL, KEY_TOWN, KEY_RAIL])
    write(m, dr, ex)

    # The Delta: the Nile's two branches and the canals that carry boats.
    m = Map("map_delta", (29.45, 32.75, 29.6, 31.75), 300)
    dr = base(m, 0.25, canals=True)
    suez_canal(dr, 1.6)
    # No inland towns: the labels of the two branches need the room between them.
    ex = [dot(m, n, 2.6) for n in ("alexandria", "rosetta", "damietta", "port_said", "ismailia", "suez")] + [capital(m)]
    write(m, dr, ex)

    # The Suez Canal between the two seas.
    m = Map("map_canal", (31.55, 33.35, 29.55, 31.55), 190)
    dr = base(m, 0.2, canals=True)
    # GSHHG keeps no shore for Lake Timsah at this detail: drawn where the canal passes Ismailia.
    dr.add(lake(m, 32.30, 30.565, 5.5, 3.2, 20))
    suez_canal(dr, 2.4)
    ex = [dot(m, n, 2.8) for n in ("port_said", "ismailia", "suez")]
    write(m, dr, ex)

    # Sea ports.
    m = Map("map_ports", EGYPT, 300)
    dr = base(m, 0.3)
    suez_canal(dr, 1.2)
    ex = [at(m, n, anchor_symbol()) for n in ("alexandria", "damietta", "port_said", "suez", "safaga")]
    ex += [dot(m, n) for n in ("el_arish", "hurghada", "marsa_matruh")] + [capital(m)]
    ex += legend(m, [KEY_CAPITAL, KEY_TOWN, anchor_symbol()])
    write(m, dr, ex)

    # Airports.
    m = Map("map_air", EGYPT, 300)
    dr = base(m, 0.3)
    suez_canal(dr, 1.0)
    ex = [at(m, n, plane_symbol()) for n in ("alexandria", "luxor", "aswan", "hurghada", "sharm_el_sheikh")]
    ex += [at(m, "cairo", plane_symbol("#b3362d"))]
    ex += legend(m, [plane_symbol("#b3362d"), plane_symbol()])
    write(m, dr, ex)


if __name__ == "__main__":
    main()
