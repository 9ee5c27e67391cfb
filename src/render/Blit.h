#pragma once
// Painting a raster into a box: on whole device pixels with no filter when it meets
// the device one to one within half a pixel (a plain copy, as sharp as the vector it came from), and
// through `filter` otherwise. The raster's own edges bound the paint (its pattern
// does not extend), so no clip or path is needed: either would cost Cairo a mask as
// large as the picture.

#include <cairo.h>

#include "stage/Geometry.h"

namespace render {

void paintRaster(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box, double opacity,
                 cairo_filter_t filter);

}  // namespace render
