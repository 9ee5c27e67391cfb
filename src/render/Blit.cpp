#include "render/Blit.h"

#include <cmath>

namespace render {

void paintRaster(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box, double opacity,
                 cairo_filter_t filter) {
    const int w = cairo_image_surface_get_width(raster), h = cairo_image_surface_get_height(raster);
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, box.x0, box.y0);
    cairo_scale(cr, box.width() / w, box.height() / h);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    // A raster made at the box's size rounded to whole device pixels meets the device
    // one to one: filtering it would only blur it, and cost a pass over every pixel.
    const bool upright = std::abs(device.xx - 1) * w <= 0.5 + 1e-6 &&
                         std::abs(device.yy - 1) * h <= 0.5 + 1e-6 && device.xx > 0 && device.yy > 0 &&
                         std::abs(device.xy) < 1e-6 && std::abs(device.yx) < 1e-6;
    if (upright) {
        cairo_identity_matrix(cr);
        cairo_translate(cr, std::round(device.x0), std::round(device.y0));
    }
    cairo_set_source_surface(cr, raster, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), upright ? CAIRO_FILTER_NEAREST : filter);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

}  // namespace render
