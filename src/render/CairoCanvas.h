#pragma once
// The canvas of the display tree, drawn with Cairo.

#include <cairo.h>

#include <map>
#include <string>
#include <vector>

#include "render/Artwork.h"
#include "render/CairoHandles.h"
#include "stage/Canvas.h"
#include "stage/Stage.h"

namespace render {

// Cairo's own FreeType faces, one per font file, kept apart from the text layer's
// faces so that drawing never disturbs the sizes the shaper works with.
class GlyphFaces {
public:
    cairo_font_face_t* faceFor(const stage::FontHandle* font);

private:
    std::map<std::string, FontFace> faces_;
};

class CairoCanvas : public stage::Canvas {
public:
    CairoCanvas(cairo_t* cr, Artwork& art, GlyphFaces& glyphFaces);
    void save() override;
    void restore() override;
    void transform(const stage::Affine& m) override;
    void clip(const stage::Rect& r) override;
    void beginLayer(double opacity) override;
    void endLayer() override;
    void pushOpacity(double opacity) override;
    void popOpacity() override;
    void fill(const stage::Path& path, stage::Color color) override;
    void stroke(const stage::Path& path, stage::Color color, double width) override;
    void picture(std::string_view art, const stage::Rect& box) override;
    void glyphs(const stage::GlyphRun& run) override;

private:
    void trace(const stage::Path& path);
    void setSource(stage::Color c);
    cairo_t* cr_;
    Artwork& art_;
    GlyphFaces& glyphFaces_;
    std::vector<double> layers_;
    std::vector<double> opacity_{1.0};
    std::vector<cairo_glyph_t> scratch_;
};

// Draws a stage into a pixel buffer, the design space scaled to fit and centred.
class Renderer {
public:
    Renderer(Artwork& art, double designWidth, double designHeight);
    void resize(int pixelWidth, int pixelHeight);
    void render(const stage::Stage& stage);
    // Pixel position to design coordinates (may fall outside the design space).
    stage::Point toDesign(double px, double py) const;
    double scale() const { return scale_; }

    int width() const { return width_; }
    int height() const { return height_; }
    // Premultiplied ARGB32, native-endian, `stride()` bytes per row.
    const unsigned char* pixels() const;
    int stride() const;
    // Writes the current frame; returns an error message, or empty on success.
    std::string writePng(const std::string& path) const;
    // Draws the whole design space as vector graphics (text as outlines, artwork as
    // paths) into an SVG file of `designWidth` x `designHeight` units, for printed or
    // zoomable pages. Returns an error message, or empty on success.
    std::string writeSvg(const stage::Stage& stage, const std::string& path);

private:
    Artwork& art_;
    GlyphFaces glyphFaces_;
    double designW_, designH_;
    int width_ = 0, height_ = 0;
    double scale_ = 1, offsetX_ = 0, offsetY_ = 0;
    Surface surface_;
};

}  // namespace render
