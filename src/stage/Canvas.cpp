/*
 * Builds closed rectangle outlines, square or rounded, in the coordinates of the box given, for a
 * canvas to fill, stroke or clip to.
 */
#include "stage/Canvas.h"

namespace stage {

Path Path::rect(const Rect& r) {
    Path p;
    p.moveTo({r.x0, r.y0}).lineTo({r.x1, r.y0}).lineTo({r.x1, r.y1}).lineTo({r.x0, r.y1}).close();
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    // Half the shorter side is the limit, so corners cannot overlap: a 100 by 20 box asked for 30
    // gets 10.
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    constexpr double k = 0.5522847498;  // cubic approximation of a quarter circle
    const double q = radius * k;
    Path p;
    p.moveTo({r.x0 + radius, r.y0});
    p.lineTo({r.x1 - radius, r.y0});
    // With a radius of 10, q is about 5.52, so both control points sit about 4.48 from the corner.
    p.curveTo({r.x1 - radius + q, r.y0}, {r.x1, r.y0 + radius - q}, {r.x1, r.y0 + radius});
    p.lineTo({r.x1, r.y1 - radius});
    p.curveTo({r.x1, r.y1 - radius + q}, {r.x1 - radius + q, r.y1}, {r.x1 - radius, r.y1});
    p.lineTo({r.x0 + radius, r.y1});
    p.curveTo({r.x0 + radius - q, r.y1}, {r.x0, r.y1 - radius + q}, {r.x0, r.y1 - radius});
    p.lineTo({r.x0, r.y0 + radius});
    p.curveTo({r.x0, r.y0 + radius - q}, {r.x0 + radius - q, r.y0}, {r.x0 + radius, r.y0});
    p.close();
    return p;
}

}  // namespace stage
