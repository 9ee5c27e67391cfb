#pragma once
// Owner types for the C handles of Cairo.

#include <cairo.h>

#include "stage/Owned.h"

namespace render {

using Surface = stage::Owned<cairo_surface_t, cairo_surface_destroy>;
using Context = stage::Owned<cairo_t, cairo_destroy>;
using FontFace = stage::Owned<cairo_font_face_t, cairo_font_face_destroy>;
using FontOptions = stage::Owned<cairo_font_options_t, cairo_font_options_destroy>;

}  // namespace render
