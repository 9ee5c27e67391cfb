#pragma once
// The C handles behind a font file, for the layers that shape and paint with it.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <string>

#include "text/FaceRegistry.h"
#include "text/Handles.h"

namespace text {

struct FontFile::Handles {
    // FreeType reads the face from memory: it opens no file by a narrow path, and
    // the font file stays free to be moved or deleted.
    std::string bytes;
    FtFace ftFace;  // also what the painter draws with: one open of each file
    HbFont hbFont;  // font units, unhinted: positions scale linearly with size
};

inline FT_Face ftFace(const FontFile& f) { return f.handles().ftFace.get(); }
inline hb_font_t* hbFont(const FontFile& f) { return f.handles().hbFont.get(); }

}  // namespace text
