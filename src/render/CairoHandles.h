#pragma once
// Owner types for the C handles of Cairo and librsvg.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "stage/Owned.h"

namespace render {

using Surface = stage::Owned<cairo_surface_t, cairo_surface_destroy>;
using Context = stage::Owned<cairo_t, cairo_destroy>;
using FontFace = stage::Owned<cairo_font_face_t, cairo_font_face_destroy>;
using FontOptions = stage::Owned<cairo_font_options_t, cairo_font_options_destroy>;
using SvgHandle = stage::Owned<RsvgHandle, g_object_unref>;
using ErrorOwner = stage::Owned<GError, g_error_free>;

}  // namespace render
