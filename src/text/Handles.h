#pragma once
// Owner types for the C handles of FreeType and HarfBuzz.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "stage/Owned.h"

namespace text {

using FtLibrary = stage::Owned<FT_LibraryRec_, FT_Done_FreeType>;
using FtFace = stage::Owned<FT_FaceRec_, FT_Done_Face>;
using HbFace = stage::Owned<hb_face_t, hb_face_destroy>;
using HbFont = stage::Owned<hb_font_t, hb_font_destroy>;
using HbBuffer = stage::Owned<hb_buffer_t, hb_buffer_destroy>;

}  // namespace text
