#include "render/Bands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "render/CairoHandles.h"
#include "stage/WorkQueue.h"

namespace render {

namespace {

// Enough bands that a busy worker does not hold the frame up for long, few enough that
// walking the picture once per band costs little.
constexpr int bands = 8;
constexpr int leastBandRows = 64;

}  // namespace

cairo_surface_t* writtenSurface(cairo_format_t format, int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    std::memset(cairo_image_surface_get_data(s), 0,
                std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(height));
    cairo_surface_mark_dirty(s);
    return s;
}

void writeRows(unsigned char* data, int stride, int rows, stage::WorkQueue* work) {
    const int count = std::clamp(rows / leastBandRows, 1, bands);
    if (!work || double(stride) / 4 * rows < bandedPixels || count < 2) {
        std::memset(data, 0, std::size_t(rows) * std::size_t(stride));
        return;
    }
    work->forEach(std::size_t(count), [&](std::size_t i) {
        const int y0 = int(rows * std::int64_t(i) / count), y1 = int(rows * std::int64_t(i + 1) / count);
        std::memset(data + std::ptrdiff_t(y0) * stride, 0, std::size_t(y1 - y0) * std::size_t(stride));
    });
}

BandsDrawn drawInBands(cairo_surface_t* target, stage::WorkQueue* work,
                       const std::function<bool(cairo_t*)>& draw) {
    const int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    const int count = std::clamp(h / leastBandRows, 1, bands);
    if (!work || double(w) * h < bandedPixels || count < 2) {
        Context cr(cairo_create(target));
        const bool drawn = draw(cr.get());
        cr.reset();
        return {drawn, cairo_surface_status(target)};
    }
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const cairo_format_t format = cairo_image_surface_get_format(target);
    std::mutex mutex;
    BandsDrawn result;
    work->forEach(std::size_t(count), [&](std::size_t band) {
        const int y0 = int(h * std::int64_t(band) / count), y1 = int(h * std::int64_t(band + 1) / count);
        // A fresh raster's pages are first read by the compositor, then written: each such
        // page would be mapped twice, the second time stopping every thread of the lesson to
        // flush its mappings. Written first, each is mapped once, by the band's own thread.
        std::memset(data + std::ptrdiff_t(y0) * stride, 0, std::size_t(y1 - y0) * std::size_t(stride));
        Surface rows(cairo_image_surface_create_for_data(data + std::ptrdiff_t(y0) * stride, format, w,
                                                         y1 - y0, stride));
        Context cr(cairo_create(rows.get()));
        cairo_translate(cr.get(), 0, -y0);
        const bool drawn = draw(cr.get());
        cr.reset();
        cairo_surface_flush(rows.get());
        const cairo_status_t status = cairo_surface_status(rows.get());
        std::lock_guard lock(mutex);
        result.drawn = result.drawn && drawn;
        if (result.status == CAIRO_STATUS_SUCCESS) result.status = status;
    });
    cairo_surface_mark_dirty(target);
    return result;
}

}  // namespace render
