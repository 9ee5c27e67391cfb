#pragma once
// Owner types for the C handles of FreeType and HarfBuzz: each releases its
// handle once, when it goes.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <memory>

namespace text {

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* p) const {
        release(p);
    }
};

using FtLibrary = std::unique_ptr<FT_LibraryRec_, Releaser<FT_Done_FreeType>>;
using FtFace = std::unique_ptr<FT_FaceRec_, Releaser<FT_Done_Face>>;
using HbFace = std::unique_ptr<hb_face_t, Releaser<hb_face_destroy>>;
using HbFont = std::unique_ptr<hb_font_t, Releaser<hb_font_destroy>>;
using HbBuffer = std::unique_ptr<hb_buffer_t, Releaser<hb_buffer_destroy>>;

}  // namespace text
