/*
 * Turns draw calls into a text log that can be compared with a stored golden. The state calls
 * save, restore and transform change the current matrix, and the drawing calls map their geometry
 * through it before they append a line. Layers and opacity groups open a brace and indent what
 * follows until their end call, so nesting can be read from the text. The log grows for the life
 * of the canvas and is not cleared by reading it.
 */
#pragma once
// A canvas that writes one readable line per draw call, in device coordinates (the
// transforms applied), for text goldens of what a screen draws.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "stage/Canvas.h"
#include "text/FaceRegistry.h"

namespace testing_support {

class RecordingCanvas : public stage::Canvas {
public:
    const std::string& text() const { return out_; }

    void save() override { stack_.push_back(m_); }
    void restore() override {
        // A restore without a save keeps the matrix and leaves a line in the log, so unbalanced
        // calls show up in the golden instead of popping an empty vector.
        if (stack_.empty()) return line("restore without save");
        m_ = stack_.back();
        stack_.pop_back();
    }
    // The newest transform goes on the right of the product. The factors do not commute once moves
    // are mixed with scaling or rotation.
    void transform(const stage::Affine& m) override { m_ = m_ * m; }
    void clip(const stage::Rect& r) override { line("clip " + rect(m_.apply(r))); }
    void beginLayer(double opacity) override {
        // The opening line is written before the depth grows and the closing one after it shrinks,
        // so both braces stand at the same indent.
        line("layer " + num(opacity) + " {");
        ++depth_;
    }
    void endLayer() override {
        --depth_;
        line("}");
    }
    void pushOpacity(double opacity) override {
        line("opacity " + num(opacity) + " {");
        ++depth_;
    }
    void popOpacity() override {
        --depth_;
        line("}");
    }
    void fill(const stage::Path& path, stage::Color color) override {
        // Only the path's bounding box is logged, so two shapes with the same box and colour give
        // the same line.
        line("fill " + rect(m_.apply(bbox(path))) + " " + hex(color));
    }
    void stroke(const stage::Path& path, stage::Color color, double width) override {
        line("stroke " + rect(m_.apply(bbox(path))) + " " + hex(color) + " width " + num(width * scale()));
    }
    void picture(std::string_view art, const stage::Rect& box) override {
        line("picture " + std::string(art) + " " + rect(m_.apply(box)) + rotation());
    }
    void glyphs(const stage::GlyphRun& run) override {
        // A null font or another kind of handle gives null here and is logged as "?". Only the
        // file name is kept, so the log does not depend on where the fonts lie.
        const auto* file = dynamic_cast<const text::FontFile*>(run.font);
        const std::string font = file ? file->path().filename().string() : "?";
        std::string ids;
        for (const auto& g : run.glyphs) ids += (ids.empty() ? "" : ",") + std::to_string(g.id);
        // Only the first glyph's position is logged. The rest of the run shows through its ids
        // alone.
        const stage::Point first =
            run.glyphs.empty() ? stage::Point{} : m_.apply(stage::Point{run.glyphs[0].x, run.glyphs[0].y});
        line("glyphs " + font + " " + num(run.size * scale()) + "px " + hex(run.color) + " at " +
             point(first) + " [" + ids + "]");
    }

private:
    // The square root of the area factor gives one scale for widths and sizes: factors 2 and 3
    // give about 2.45. Rotation leaves it unchanged, and the absolute value handles mirroring.
    double scale() const { return std::sqrt(std::abs(m_.a * m_.d - m_.b * m_.c)); }
    std::string rotation() const {
        // The angle is that of the mapped x axis. Turns under 0.05 degrees are left out, so
        // rounding noise does not alter a golden.
        const double deg = std::atan2(m_.b, m_.a) * 180 / std::numbers::pi;
        return std::abs(deg) < 0.05 ? "" : " rotated " + num(deg);
    }
    static stage::Rect bbox(const stage::Path& p) {
        // The box starts inside out, so the first point sets all four edges; a path without points
        // returns it that way. All three points of a curve count, so the box can be larger than
        // the curve.
        stage::Rect r{1e300, 1e300, -1e300, -1e300};
        for (const auto& s : p.segments)
            for (int i = 0; i < (s.op == stage::Path::Op::Curve   ? 3
                                 : s.op == stage::Path::Op::Close ? 0
                                                                  : 1);
                 ++i)
                r = {std::min(r.x0, s.p[i].x), std::min(r.y0, s.p[i].y), std::max(r.x1, s.p[i].x),
                     std::max(r.y1, s.p[i].y)};
        return r;
    }
    static std::string num(double v) {
        char b[32];
        // Values that would round to zero are printed as 0.00; otherwise -0.003 would come out as
        // "-0.00" and differ from 0.003.
        std::snprintf(b, sizeof b, "%.2f", std::abs(v) < 0.005 ? 0.0 : v);
        return b;
    }
    static std::string point(stage::Point p) { return "(" + num(p.x) + "," + num(p.y) + ")"; }
    static std::string rect(const stage::Rect& r) {
        return point(stage::Point{r.x0, r.y0}) + "-" + point(stage::Point{r.x1, r.y1});
    }
    static std::string hex(stage::Color c) {
        char b[16];
        std::snprintf(b, sizeof b, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
        return b;
    }
    void line(const std::string& s) { out_ += std::string(std::size_t(depth_) * 2, ' ') + s + "\n"; }

    stage::Affine m_;
    std::vector<stage::Affine> stack_;
    int depth_ = 0;
    std::string out_;
};

}  // namespace testing_support
