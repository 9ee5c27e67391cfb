/*
 * Records a stage's drawing once and replays it as a flat list, so that a timer can set the replay
 * against a real frame. The constructor runs the normal frame drawing against Capture, a canvas
 * that turns what is drawn into rectangles, finished rasters and glyph runs in device pixels.
 * Capture folds the current matrix and opacity into the items, so the replay needs neither. draw()
 * then walks the list in paint order into one surface and copies that to a plain buffer. Later
 * changes to the stage do not reach the list; they need a new Floor.
 */
#pragma once
// The floor of a frame: what drawing a screen would cost with nothing left to decide.
// A screen's draw list is taken once, every picture, page and shape rasterised at its
// shown size (its opacity baked in, opaque ones without alpha, as a cached background
// is), then each frame is only those rasters copied on whole pixels, the same glyph
// runs through Cairo, the plain rectangles filled, and one frame-sized memcpy for the
// trip to the screen. No clip, layer, cache lookup or tree walk.

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/CairoCanvas.h"
#include "render/Frame.h"
#include "stage/Stage.h"

namespace bench {

class Floor {
public:
    Floor(const stage::Stage& stage, int width, int height, render::Artwork& art, render::GlyphFaces& faces)
        : width_(width), height_(height) {
        Capture capture(*this, art, faces, render::Fit::of(stage.width(), stage.height(), width, height));
        render::drawFrame(capture, stage, render::Fit::of(stage.width(), stage.height(), width, height));
        target_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        // Sized by the surface's real stride, which may hold padding, so that draw() can copy all
        // rows in one go.
        screen_.resize(std::size_t(cairo_image_surface_get_stride(target_.get())) * std::size_t(height));
    }

    void draw() {
        render::Context cr(cairo_create(target_.get()));
        cairo_t* c = cr.get();
        for (const Item& i : items_) {
            switch (i.kind) {
                case Kind::Rect:
                    cairo_rectangle(c, i.x, i.y, i.w, i.h);
                    cairo_set_source_rgba(c, i.r, i.g, i.b, i.a);
                    cairo_fill(c);
                    break;
                case Kind::Raster:
                    cairo_set_source_surface(c, i.raster.get(), i.x, i.y);
                    // Setting a source surface makes a new pattern with the default filter, so
                    // this is repeated for each raster. The offsets are whole pixels, so nearest
                    // copies them one to one.
                    cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
                    cairo_paint(c);
                    break;
                case Kind::Glyphs:
                    cairo_set_font_face(c, i.face);
                    cairo_set_font_size(c, i.size);
                    cairo_set_source_rgba(c, i.r, i.g, i.b, i.a);
                    cairo_show_glyphs(c, i.glyphs.data(), int(i.glyphs.size()));
                    break;
            }
        }
        // Cairo must finish pending drawing before the pixels are read directly.
        cairo_surface_flush(target_.get());
        std::memcpy(screen_.data(), cairo_image_surface_get_data(target_.get()), screen_.size());
    }

    std::size_t items() const { return items_.size(); }

private:
    enum class Kind { Rect, Raster, Glyphs };
    // A Rect uses the box and colour, a Raster only x, y and its surface, and Glyphs the face,
    // size, colour and positions.
    struct Item {
        Kind kind;
        double x = 0, y = 0, w = 0, h = 0;
        double r = 0, g = 0, b = 0, a = 1;
        render::Surface raster{};
        // Held without taking a reference, so the face must stay alive for as long as draw() is
        // called.
        cairo_font_face_t* face = nullptr;
        double size = 0;
        std::vector<cairo_glyph_t> glyphs{};
    };

    // Takes the draw list in device pixels.
    class Capture : public stage::Canvas {
    public:
        Capture(Floor& floor, render::Artwork& art, render::GlyphFaces& faces, const render::Fit&)
            : floor_(floor), art_(art), faces_(faces) {}
        void save() override { saved_.push_back(m_); }
        void restore() override {
            // A restore without a matching save leaves the matrix alone.
            if (saved_.empty()) return;
            m_ = saved_.back();
            saved_.pop_back();
        }
        void transform(const stage::Affine& m) override { m_ = m_ * m; }
        void clip(const stage::Rect&) override {}
        void clip(const stage::Path&) override {}
        // Keeps the running product, so 0.5 inside 0.5 gives 0.25. It is applied to each item by
        // itself, which is why no group surface is needed.
        void beginLayer(double opacity) override { opacity_.push_back(opacity_.back() * opacity); }
        void endLayer() override {
            // The first entry, 1.0, is never popped, so back() is valid at any time.
            if (opacity_.size() > 1) opacity_.pop_back();
        }
        void pushOpacity(double opacity) override { beginLayer(opacity); }
        void popOpacity() override { endLayer(); }

        void fill(const stage::Path& path, stage::Color color) override {
            const stage::Rect r = boundsOf(path);
            // Five segments are enough for a move, three lines and a close. With b and c zero
            // there is no turn or skew, so the bounds map to an upright device box; other paths
            // are rasterised.
            if (path.segments.size() <= 5 && m_.b == 0 && m_.c == 0) {
                const stage::Rect d = m_.apply(r);
                Item i{Kind::Rect, d.x0, d.y0, d.width(), d.height()};
                colour(i, color);
                floor_.items_.push_back(std::move(i));
                return;
            }
            raster(r, [&](stage::Canvas& c) { c.fill(path, color); });
        }
        void stroke(const stage::Path& path, stage::Color color, double width) override {
            const stage::Rect r = boundsOf(path);
            // A stroke reaches half its width to either side; growing the box by the whole width
            // leaves some room for joins and caps.
            raster({r.x0 - width, r.y0 - width, r.x1 + width, r.y1 + width},
                   [&](stage::Canvas& c) { c.stroke(path, color, width); });
        }
        void shape(const stage::Rect& box, double radius, std::optional<stage::Color> fill,
                   std::optional<stage::Color> stroke, double strokeWidth) override {
            if (radius <= 0 && !stroke) {
                // The qualified name calls the base version directly; a plain call would come back
                // to this override without end.
                Canvas::shape(box, radius, fill, stroke, strokeWidth);
                return;
            }
            const double h = strokeWidth;
            raster({box.x0 - h, box.y0 - h, box.x1 + h, box.y1 + h},
                   [&](stage::Canvas& c) { c.shape(box, radius, fill, stroke, strokeWidth); });
        }
        void picture(std::string_view art, const stage::Rect& box) override {
            raster(box, [&](stage::Canvas& c) { c.picture(art, box); });
        }
        void image(const stage::Image& image, const stage::Rect& box) override {
            raster(box, [&](stage::Canvas& c) {
                // Asked for in two frames, so the page's copy at this size is made and used.
                c.image(image, box);
            });
        }
        void glyphs(const stage::GlyphRun& run) override {
            if (run.glyphs.empty()) return;
            Item i{Kind::Glyphs};
            i.face = faces_.faceFor(run.font);
            if (!i.face) return;
            // The size grows by the length of the transformed x unit: a = 0 and b = 2 turn size 12
            // into 24.
            i.size = run.size * std::hypot(m_.a, m_.b);
            colour(i, run.color);
            for (const auto& g : run.glyphs) {
                // Positions are stored in device pixels because draw() leaves its context at the
                // identity matrix.
                const stage::Point p = m_.apply(stage::Point{g.x, g.y});
                i.glyphs.push_back({g.id, p.x, p.y});
            }
            floor_.items_.push_back(std::move(i));
        }

    private:
        static stage::Rect boundsOf(const stage::Path& path) {
            std::optional<stage::Rect> r;
            // A curve counts its control points too, so the box may be larger than the curve but
            // never cuts it. An empty path gives a default Rect.
            for (const auto& s : path.segments)
                for (int k = 0; k < (s.op == stage::Path::Op::Curve   ? 3
                                     : s.op == stage::Path::Op::Close ? 0
                                                                      : 1);
                     ++k)
                    r = stage::unite(r, stage::Rect{s.p[k].x, s.p[k].y, s.p[k].x, s.p[k].y});
            return r.value_or(stage::Rect{});
        }
        void colour(Item& i, stage::Color c) const {
            i.r = c.r / 255.0;
            i.g = c.g / 255.0;
            i.b = c.b / 255.0;
            i.a = c.a / 255.0 * opacity_.back();
        }
        // Draws one item with the real canvas into a raster of its device box.
        template <typename Draw>
        void raster(const stage::Rect& user, Draw draw) {
            const stage::Rect d = m_.apply(user);
            // Clamps to the frame, then adds a pixel for soft edges and rounds outwards: 10.4 to
            // 20.2 becomes 9 to 22, a raster 13 wide.
            const double x0 = std::floor(std::max(d.x0, 0.0) - 1), y0 = std::floor(std::max(d.y0, 0.0) - 1);
            const double x1 = std::ceil(std::min(d.x1, double(floor_.width_)) + 1),
                         y1 = std::ceil(std::min(d.y1, double(floor_.height_)) + 1);
            // Drops boxes wholly outside the frame. Written as a negation so that NaN bounds are
            // dropped as well.
            if (!(x1 > x0 && y1 > y0)) return;
            render::Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(x1 - x0), int(y1 - y0)));
            {
                render::Context cr(cairo_create(s.get()));
                // Moves device pixel (x0, y0) to the raster's corner. As both are whole, the
                // drawing keeps its position within a pixel.
                const cairo_matrix_t m{m_.a, m_.b, m_.c, m_.d, m_.e - x0, m_.f - y0};
                cairo_set_matrix(cr.get(), &m);
                for (std::uint64_t frame : {1, 2}) {
                    // The second frame is the one kept: pages and shapes are then at their exact size.
                    cairo_save(cr.get());
                    // Wipes the earlier pass; otherwise translucent or soft-edged parts would
                    // blend twice.
                    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
                    cairo_paint(cr.get());
                    cairo_restore(cr.get());
                    render::CairoCanvas c(cr.get(), art_, faces_, nullptr, frame);
                    // draw() paints rasters without an alpha, so the opacity has to be in their
                    // pixels.
                    c.pushOpacity(opacity_.back());
                    draw(c);
                }
            }
            cairo_surface_flush(s.get());
            Item i{Kind::Raster, x0, y0};
            i.raster = opaque(std::move(s));
            floor_.items_.push_back(std::move(i));
        }
        // Without alpha where nothing shows through, as the renderer keeps a background.
        static render::Surface opaque(render::Surface s) {
            const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
            const int stride = cairo_image_surface_get_stride(s.get());
            const unsigned char* data = cairo_image_surface_get_data(s.get());
            // One pixel short of full alpha keeps the surface as it is. The added margin counts
            // too, so the drawing must cover it as well.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (data[y * stride + x * 4 + 3] != 0xff) return s;
            render::Surface rgb(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
            cairo_surface_flush(rgb.get());
            // Both formats take four bytes a pixel and share a stride at equal width, so one copy
            // does; at full alpha, premultiplied colours equal plain ones.
            std::memcpy(cairo_image_surface_get_data(rgb.get()), data, std::size_t(stride) * std::size_t(h));
            // Tells Cairo that the pixels were changed behind its back.
            cairo_surface_mark_dirty(rgb.get());
            return rgb;
        }

        Floor& floor_;
        render::Artwork& art_;
        render::GlyphFaces& faces_;
        stage::Affine m_;
        std::vector<stage::Affine> saved_;
        std::vector<double> opacity_{1.0};
    };

    int width_, height_;
    std::vector<Item> items_;
    render::Surface target_;
    std::vector<unsigned char> screen_;
};

}  // namespace bench
