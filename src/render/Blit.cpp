/*
 * Places finished rasters on the device and works out which of their pixels are fully opaque.
 * Painting and the upright placement query share one placement calculation and the same rounding,
 * so the pixel box reported is the one the raster is copied to. The opaque area is found by
 * peeling lines off the raster's edges and is then attached to the surface, so later queries skip
 * the scan.
 */
#include "render/Blit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

namespace {

// `device` maps raster pixels to device pixels; `upright` says that map is close enough to a pure
// shift for a plain copy.
struct Placement {
    cairo_matrix_t device;
    bool upright;
};

Placement placementOf(cairo_t* cr, int w, int h, const stage::Rect& box) {
    cairo_save(cr);
    cairo_translate(cr, box.x0, box.y0);
    cairo_scale(cr, box.width() / w, box.height() / h);
    Placement p{};
    cairo_get_matrix(cr, &p.device);
    cairo_restore(cr);
    const cairo_matrix_t& d = p.device;
    // A raster made at the box's size rounded to whole device pixels meets the device
    // one to one: filtering it would only blur it, and cost a pass over every pixel.
    p.upright = std::abs(d.xx - 1) * w <= 0.5 + 1e-6 && std::abs(d.yy - 1) * h <= 0.5 + 1e-6 && d.xx > 0 &&
                d.yy > 0 && std::abs(d.xy) < 1e-6 && std::abs(d.yx) < 1e-6;
    return p;
}

// How many pixels of a row or a column segment show through.
int clearInRow(const unsigned char* data, int stride, int y, int x0, int x1) {
    // ARGB32 keeps alpha in the top byte of each native-endian word, so the shift isolates it.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    int n = 0;
    for (int x = x0; x < x1; ++x) n += (row[x] >> 24) != 0xff;
    return n;
}

int clearInColumn(const unsigned char* data, int stride, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        n += (reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride)[x] >> 24) != 0xff;
    return n;
}

std::optional<PixelBox> findOpaqueArea(cairo_surface_t* raster) {
    if (cairo_surface_get_type(raster) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
    const int w = cairo_image_surface_get_width(raster), h = cairo_image_surface_get_height(raster);
    if (w <= 0 || h <= 0) return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(raster);
    // This format has no alpha and leaves its top byte undefined, so it must not reach the scan.
    if (format == CAIRO_FORMAT_RGB24) return PixelBox{0, 0, w, h};
    if (format != CAIRO_FORMAT_ARGB32) return std::nullopt;
    cairo_surface_flush(raster);
    const unsigned char* data = cairo_image_surface_get_data(raster);
    const int stride = cairo_image_surface_get_stride(raster);
    return peelOpaqueArea(
        w, h, [&](int y, int x0, int x1) { return clearInRow(data, stride, y, x0, x1); },
        [&](int x, int y0, int y1) { return clearInColumn(data, stride, x, y0, y1); });
}

const cairo_user_data_key_t opaqueKey{};

// The wrapper lets a stored "no opaque area" be told from a surface not yet scanned, whose user
// data is null.
struct Found {
    std::optional<PixelBox> box;
};

}  // namespace

void paintRaster(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box, double opacity,
                 cairo_filter_t filter) {
    const int w = cairo_image_surface_get_width(raster), h = cairo_image_surface_get_height(raster);
    if (w <= 0 || h <= 0) return;
    const Placement p = placementOf(cr, w, h, box);
    cairo_save(cr);
    // Only the rounded origin is kept here: the leftover fraction of scale is dropped so that
    // pixels land one to one.
    if (p.upright) {
        cairo_identity_matrix(cr);
        cairo_translate(cr, std::round(p.device.x0), std::round(p.device.y0));
    } else {
        cairo_set_matrix(cr, &p.device);
    }
    // Cairo fixes a source to the matrix in force when it is set, so the matrix has to be chosen
    // first.
    cairo_set_source_surface(cr, raster, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), p.upright ? CAIRO_FILTER_NEAREST : filter);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

std::optional<PixelBox> uprightPlacement(cairo_t* cr, cairo_surface_t* raster, const stage::Rect& box) {
    return uprightPlacement(cr, cairo_image_surface_get_width(raster), cairo_image_surface_get_height(raster),
                            box);
}

std::optional<PixelBox> uprightPlacement(cairo_t* cr, int w, int h, const stage::Rect& box) {
    if (w <= 0 || h <= 0) return std::nullopt;
    const Placement p = placementOf(cr, w, h, box);
    // The bound keeps the conversion to int defined and leaves room for adding the raster's size.
    if (!p.upright || !std::isfinite(p.device.x0) || !std::isfinite(p.device.y0) ||
        std::abs(p.device.x0) > 1e9 || std::abs(p.device.y0) > 1e9)
        return std::nullopt;
    const int x = int(std::round(p.device.x0)), y = int(std::round(p.device.y0));
    return PixelBox{x, y, x + w, y + h};
}

// Both callbacks take a line and a half-open range along it, and return how many pixels there are
// not opaque.
std::optional<PixelBox> peelOpaqueArea(int w, int h, const std::function<int(int, int, int)>& clearInRow,
                                       const std::function<int(int, int, int)>& clearInColumn) {
    if (w <= 0 || h <= 0) return std::nullopt;
    // Edges that show through are peeled off a line at a time, the most transparent
    // first, until all four are opaque: a soft edge costs a line, rounded corners a
    // few. Less than a quarter left is not worth keeping.
    PixelBox b{0, 0, w, h};
    const long long least = b.area() / 4;
    while (b.area() > least) {
        // Fractions, not counts, make long and short edges comparable. In a 100×50 picture whose
        // left column alone is clear, left scores 50/50 and top 1/100, so the column goes first
        // and the top row survives whole.
        const double top = double(clearInRow(b.y0, b.x0, b.x1)) / (b.x1 - b.x0);
        const double bottom = double(clearInRow(b.y1 - 1, b.x0, b.x1)) / (b.x1 - b.x0);
        const double left = double(clearInColumn(b.x0, b.y0, b.y1)) / (b.y1 - b.y0);
        const double right = double(clearInColumn(b.x1 - 1, b.y0, b.y1)) / (b.y1 - b.y0);
        const double worst = std::max({top, bottom, left, right});
        if (worst == 0) break;
        if (worst == top)
            ++b.y0;
        else if (worst == bottom)
            --b.y1;
        else if (worst == left)
            ++b.x0;
        else
            --b.x1;
    }
    // True only when peeling ran down to the quarter; a stop on four opaque edges leaves more than
    // that.
    if (b.area() <= least) return std::nullopt;
    // A hole inside the edges (a window in the picture) leaves no area that can be trusted.
    for (int y = b.y0 + 1; y < b.y1 - 1; ++y)
        if (clearInRow(y, b.x0, b.x1) > 0) return std::nullopt;
    return b;
}

// The answer lives as long as the surface and is not recomputed, so the pixels must not change
// after the first call.
std::optional<PixelBox> opaqueArea(cairo_surface_t* raster) {
    if (auto* kept = static_cast<Found*>(cairo_surface_get_user_data(raster, &opaqueKey))) return kept->box;
    auto* found = new Found{findOpaqueArea(raster)};
    if (cairo_surface_set_user_data(raster, &opaqueKey, found,
                                    [](void* f) { delete static_cast<Found*>(f); }) != CAIRO_STATUS_SUCCESS) {
        // Cairo takes ownership only on success, so the box is copied out before its holder is
        // freed; the next call scans again.
        const auto box = found->box;
        delete found;
        return box;
    }
    return found->box;
}

}  // namespace render
