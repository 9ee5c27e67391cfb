#pragma once
// One owner type per Cairo handle.

#include <cairo.h>

#include <memory>

namespace render {

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontFaceRelease {
    void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceRelease>;

}  // namespace render
