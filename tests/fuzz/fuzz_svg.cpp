// The lesson's own SVG painter on any bytes: read, then drawn small and turned, with the
// work bound the artwork uses.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/SvgDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto doc = render::SvgDocument::parse(bytes, {64, 20'000});
    if (!doc.ok()) return 0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
    cairo_t* cr = cairo_create(s);
    cairo_rotate(cr, 0.3);
    (void)doc->render(cr, 2, 2, 40, 40);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return 0;
}
