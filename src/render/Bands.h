#pragma once
// A large raster drawn in horizontal bands at once, by the calling thread and the
// workers that are free, so that a full-screen picture made in a frame costs that
// frame a share of its drawing. Each band draws the whole picture, clipped to its rows:
// the pixels are those of one draw.

#include <cairo.h>

#include <functional>

namespace stage {
class WorkQueue;
}

namespace render {

struct BandsDrawn {
    bool drawn = true;  // false when a band's `draw` said so
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
};

// Draws into `target`, an image surface of the caller's; `draw` paints in the target's
// device pixels on the context it is given and must be safe to run on several threads at
// once. Without `work`, or for a small target, it is drawn here in one go.
BandsDrawn drawInBands(cairo_surface_t* target, stage::WorkQueue* work,
                       const std::function<bool(cairo_t*)>& draw);

// A new image surface whose pages have been written: a compositor reads a fresh page
// before it writes it, and the zero page it first maps must then be replaced, which
// stops every thread of the lesson to flush its mappings; written first, each page is
// mapped once. Null surface status as Cairo gives it.
cairo_surface_t* writtenSurface(cairo_format_t format, int width, int height);

// Writes zeros over `rows` rows of `stride` bytes, in bands on `work`'s free workers too
// when there are many: a fresh buffer's pages are mapped by their first write, one by
// one, and a window's whole frame was thousands of them in the frame that first drew it.
void writeRows(unsigned char* data, int stride, int rows, stage::WorkQueue* work);

// Rasters of at least this many pixels are drawn in bands.
constexpr double bandedPixels = 1 << 20;

}  // namespace render
