#pragma once
// The narrow drawing surface the display tree paints onto. The renderer implements
// it; nothing in the tree knows which library does the work.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stage/Geometry.h"

namespace stage {

class WorkQueue;

// A font as the text layer knows it; the renderer recognises its own subclass.
class FontHandle {
public:
    virtual ~FontHandle() = default;
};

// A picture made at run time (a decoded page); the renderer recognises its own subclass.
class Image {
public:
    virtual ~Image() = default;
    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;
    // The size of what it was made from, in that picture's own units (a page's declared
    // size, the whole page's for a part of one): its proportions, unrounded.
    virtual Point sourceSize() const { return {double(pixelWidth()), double(pixelHeight())}; }
    // Kept but not on show (a page the viewer may step back to): what it holds only for
    // the size it was last drawn at goes, freed on `work` where given. Main thread.
    virtual void putAway(WorkQueue* work) const { (void)work; }
};

struct Glyph {
    unsigned id = 0;
    double x = 0;  // pen position of the glyph origin, owner's pixels
    double y = 0;
};

struct GlyphRun {
    const FontHandle* font = nullptr;
    double size = 0;  // pixels per em
    Color color;
    std::span<const Glyph> glyphs;
};

// Closed outline built from straight lines and cubic curves.
struct Path {
    enum class Op { Move, Line, Curve, Close };
    struct Segment {
        Op op;
        Point p[3];
    };
    std::vector<Segment> segments;

    Path& moveTo(Point p) {
        segments.push_back({Op::Move, {p}});
        return *this;
    }
    Path& lineTo(Point p) {
        segments.push_back({Op::Line, {p}});
        return *this;
    }
    Path& curveTo(Point c1, Point c2, Point p) {
        segments.push_back({Op::Curve, {c1, c2, p}});
        return *this;
    }
    Path& close() {
        segments.push_back({Op::Close, {}});
        return *this;
    }
    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double radius);
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void transform(const Affine& m) = 0;
    virtual void clip(const Rect& r) = 0;
    // False when nothing painted inside `r`, in the coordinates `placed` makes of the current
    // ones, can show: it lies outside the region being redrawn. Asked before a node saves
    // and transforms the canvas, so that one left out costs neither. A canvas that cannot
    // tell says true.
    virtual bool mayShow(const Rect& /*r*/, const Affine& /*placed*/) const { return true; }
    // Device pixels per unit of the current coordinates, for pictures made at the size
    // they are shown; 1 where the canvas cannot tell.
    virtual double pixelScale() const { return 1; }
    // Everything painted until endLayer() is composited once with `opacity`.
    virtual void beginLayer(double opacity) = 0;
    virtual void endLayer() = 0;
    // Multiplies the opacity of one content painted until popOpacity(). A layer is
    // always right; a canvas may do it more cheaply by scaling its colours.
    virtual void pushOpacity(double opacity) { beginLayer(opacity); }
    virtual void popOpacity() { endLayer(); }
    virtual void fill(const Path& path, Color color) = 0;
    virtual void stroke(const Path& path, Color color, double width) = 0;
    // A rectangle with corners rounded by `radius`, filled and then outlined: the
    // lesson's one kind of drawn shape, which a canvas may keep ready-made.
    virtual void shape(const Rect& box, double radius, std::optional<Color> fillColor,
                       std::optional<Color> strokeColor, double strokeWidth) {
        const Path path = radius > 0 ? Path::roundedRect(box, radius) : Path::rect(box);
        if (fillColor) fill(path, *fillColor);
        if (strokeColor && strokeWidth > 0) stroke(path, *strokeColor, strokeWidth);
    }
    // Named vector artwork scaled into `box` (owner's pixels).
    virtual void picture(std::string_view art, const Rect& box) = 0;
    virtual void glyphs(const GlyphRun& run) = 0;
    // Clips to the inside of `path` (its subpaths together). A canvas that cannot
    // clip to a path clips to its bounding box.
    virtual void clip(const Path& path) {
        std::optional<Rect> box;
        for (const auto& s : path.segments)
            for (int i = 0; i < (s.op == Path::Op::Curve ? 3 : s.op == Path::Op::Close ? 0 : 1); ++i)
                box = box ? box->united({s.p[i].x, s.p[i].y, s.p[i].x, s.p[i].y})
                          : Rect{s.p[i].x, s.p[i].y, s.p[i].x, s.p[i].y};
        if (box) clip(*box);
    }
    // A run-time image scaled into `box` (owner's pixels). A canvas that cannot
    // draw images leaves the box empty.
    virtual void image(const Image&, const Rect& /*box*/) {}
};

}  // namespace stage
