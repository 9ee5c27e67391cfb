#pragma once
// The canvas of the display tree, drawn with Cairo. Inside the render layer (and the benchmarks' floor) only.

#include <cairo.h>

#include <cstdint>
#include <map>
#include <vector>

#include "render/Artwork.h"
#include "render/Blit.h"
#include "render/CairoHandles.h"
#include "render/DrawCounts.h"
#include "render/ShapeCache.h"
#include "stage/Canvas.h"
#include "stage/Services.h"

namespace render {

// Cairo's font faces over the text layer's own open font files. The shaper works
// in font units and never reads the sizes Cairo sets on a shared face.
class GlyphFaces {
public:
    explicit GlyphFaces(stage::Diagnostics& diagnostics) : diagnostics_(diagnostics) {}
    cairo_font_face_t* faceFor(const stage::FontHandle* font);

private:
    stage::Diagnostics& diagnostics_;
    std::map<const stage::FontHandle*, FontFace> faces_;
};

class CairoCanvas : public stage::Canvas {
public:
    // Without `shapes`, every shape is drawn from its outline. `frame` counts the
    // renderer's frames: what is kept ready-made is what stays from one to the next.
    // `standIns`, when given, hears the device rectangles of pictures drawn from a
    // stand-in (a page's halving) that the next frame should draw again, exact.
    CairoCanvas(cairo_t* cr, Artwork& art, GlyphFaces& glyphFaces, ShapeCache* shapes = nullptr,
                std::uint64_t frame = 0, std::vector<stage::Rect>* standIns = nullptr);
    void save() override;
    void restore() override;
    void transform(const stage::Affine& m) override;
    void clip(const stage::Rect& r) override;
    bool mayShow(const stage::Rect& r, const stage::Affine& placed) const override;
    double pixelScale() const override;
    void beginLayer(double opacity) override;
    void endLayer() override;
    void pushOpacity(double opacity) override;
    void popOpacity() override;
    void fill(const stage::Path& path, stage::Color color) override;
    void stroke(const stage::Path& path, stage::Color color, double width) override;
    void shape(const stage::Rect& box, double radius, std::optional<stage::Color> fillColor,
               std::optional<stage::Color> strokeColor, double strokeWidth) override;
    void picture(std::string_view art, const stage::Rect& box) override;
    void glyphs(const stage::GlyphRun& run) override;
    void clip(const stage::Path& path) override;
    void image(const stage::Image& image, const stage::Rect& box) override;

    // An opaque raster a draw call would paint: the call's number and the device pixels
    // it would cover, within the clip.
    struct Cover {
        std::uint64_t call;
        PixelBox box;
    };
    // Until the next call with null, nothing is painted: every draw call is numbered,
    // and those that would paint an opaque raster outside any layer go to `covers`.
    void findCovers(std::vector<Cover>* covers);
    // Draw calls numbered below `call` are left out: something opaque painted later covers them.
    void skipBefore(std::uint64_t call) { skipBefore_ = call; }
    // Numbers the draw calls from 0 again.
    void restartCalls() { call_ = 0; }
    // Nodes are culled against `region` (device pixels) instead of the clip, so that
    // the same walk is drawn, call for call, inside any part of it.
    void cullAgainst(std::optional<PixelBox> region) { region_ = region; }
    // Clips to whole device pixels (under the device's own coordinates).
    void clipDevice(const PixelBox& box);
    void countInto(DrawCounts* counts) { counts_ = counts; }
    // Pages' copies at their shown size are made on `work` (null: by the drawing thread).
    void copyPagesOn(stage::WorkQueue* work) { work_ = work; }

private:
    // Numbers a draw call and says whether it is painted.
    bool admit();
    // Whether the call just admitted is the cover itself: every pixel it paints inside the
    // clip is opaque, so it may replace what lies there (a copy) rather than blend over it.
    bool paintingCover() const { return skipBefore_ > 0 && nested_ == 0 && call_ == skipBefore_ + 1; }
    // Paints with Cairo's SOURCE operator while it lives, when `on`.
    class Replacing {
    public:
        Replacing(cairo_t* cr, bool on);
        ~Replacing();
        Replacing(const Replacing&) = delete;
        Replacing& operator=(const Replacing&) = delete;

    private:
        cairo_t* cr_;
    };
    stage::Rect deviceBounds(const stage::Rect& user) const;
    void countPainted(const stage::Rect& user);
    void offerCover(cairo_surface_t* raster, const stage::Rect& box);
    void setSource(stage::Color c);
    cairo_t* cr_;
    Artwork& art_;
    GlyphFaces& glyphFaces_;
    ShapeCache* shapes_;
    std::uint64_t frame_;
    std::vector<stage::Rect>* standIns_;
    std::vector<double> layers_;
    std::vector<double> opacity_{1.0};
    std::vector<cairo_glyph_t> scratch_;
    // The clip on the device: round it (outer) and the whole pixels surely inside it (inner,
    // trusted while every clip was an upright rectangle).
    struct ClipState {
        PixelBox outer{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
        PixelBox inner{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
        bool exact = true;
    };
    ClipState clip_;
    std::vector<ClipState> clips_;
    std::uint64_t call_ = 0, skipBefore_ = 0;
    int nested_ = 0;  // inside a call already admitted (a shape drawn as fill and stroke)
    std::vector<Cover>* covers_ = nullptr;
    std::optional<PixelBox> region_;
    DrawCounts* counts_ = nullptr;
    stage::WorkQueue* work_ = nullptr;
};

}  // namespace render
