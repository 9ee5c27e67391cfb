#pragma once
// Painting a raster into a box: on whole device pixels with no filter when it meets
// the device one to one within half a pixel (a plain copy, as sharp as the vector it came from), and
// through `filter` otherwise. The raster's own edges bound the paint (its pattern
// does not extend), so no clip or path is needed: either would cost Cairo a mask as
// large as the picture.

#include <cairo.h>

#include <functional>
#include <optional>

#include "stage/Geometry.h"

namespace render {

// Whole device pixels, the far edges excluded.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    long long area() const { return x1 > x0 && y1 > y0 ? (long long)(x1 - x0) * (y1 - y0) : 0; }
};

void paintRaster(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box, double opacity,
                 cairo_filter_t filter);

// Where paintRaster copies `raster` for `box` under the context's transform when it
// meets the device one to one; nullopt when it is scaled (or turned) on the way.
std::optional<PixelBox> uprightPlacement(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box);

// A rectangle of the raster's own pixels that are all fully opaque (all of it for a
// raster without alpha; inside rounded corners or a soft edge for one with), or
// nullopt when none is found. Worked out once a raster and kept with it.
std::optional<PixelBox> opaqueArea(cairo_surface_t* raster);

// The same search over any `width` x `height` pixels, given how many pixels show
// through in a row's segment [x0, x1) and in a column's [y0, y1).
std::optional<PixelBox> peelOpaqueArea(int width, int height,
                                       const std::function<int(int y, int x0, int x1)>& clearInRow,
                                       const std::function<int(int x, int y0, int y1)>& clearInColumn);

// Where a raster of `width` x `height` pixels lands for `box`, as uprightPlacement.
std::optional<PixelBox> uprightPlacement(cairo_t* cr, int width, int height, const stage::Rect& box);

}  // namespace render
