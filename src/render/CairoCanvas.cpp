#include "render/CairoCanvas.h"

#include <cairo-ft.h>
#include <cairo-svg.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#include "files/ReadFile.h"
#include "render/Bands.h"
#include "render/Blit.h"
#include "render/FrameRows.h"
#include "render/PageImage.h"
#include "render/PngFile.h"
#include "render/PngRows.h"
#include "render/Renderer.h"
#include "stage/WorkQueue.h"
#include "text/FontHandles.h"

namespace render {

namespace {

const cairo_user_data_key_t ftFaceKey{};

}  // namespace

cairo_font_face_t* GlyphFaces::faceFor(const stage::FontHandle* handle) {
    if (auto it = faces_.find(handle); it != faces_.end()) return it->second.get();
    const auto* file = dynamic_cast<const text::FontFile*>(handle);
    if (!file) return nullptr;
    FT_Face face = text::ftFace(*file);
    FontFace cf(cairo_ft_font_face_create_for_ft_face(face, 0));
    // Cairo may keep its face past this cache: it holds a reference of its own.
    FT_Reference_Face(face);
    if (cairo_font_face_set_user_data(cf.get(), &ftFaceKey, face, [](void* f) {
            FT_Done_Face(static_cast<FT_Face>(f));
        }) != CAIRO_STATUS_SUCCESS) {
        FT_Done_Face(face);
        diagnostics_.report("font " + files::utf8(file->path()) + " cannot be used for drawing");
        faces_.emplace(handle, nullptr);
        return nullptr;
    }
    auto* raw = cf.get();
    faces_.emplace(handle, std::move(cf));
    return raw;
}

CairoCanvas::CairoCanvas(cairo_t* cr, Artwork& art, GlyphFaces& glyphFaces, ShapeCache* shapes,
                         std::uint64_t frame, std::vector<stage::Rect>* standIns)
    : cr_(cr), art_(art), glyphFaces_(glyphFaces), shapes_(shapes), frame_(frame), standIns_(standIns) {}

namespace {

PixelBox meet(const PixelBox& a, const PixelBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int clampPixel(double v) { return int(std::clamp(v, -1e9, 1e9)); }

}  // namespace

void CairoCanvas::save() {
    if (counts_) ++counts_->saves;
    cairo_save(cr_);
    clips_.push_back(clip_);
}

void CairoCanvas::restore() {
    cairo_restore(cr_);
    if (clips_.empty()) return;
    clip_ = clips_.back();
    clips_.pop_back();
}

CairoCanvas::Replacing::Replacing(cairo_t* cr, bool on) : cr_(on ? cr : nullptr) {
    if (!cr_) return;
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
}

CairoCanvas::Replacing::~Replacing() {
    if (cr_) cairo_restore(cr_);
}

bool CairoCanvas::admit() {
    if (nested_ > 0) return true;
    const std::uint64_t n = call_++;
    if (covers_) return false;
    if (n < skipBefore_) {
        if (counts_) ++counts_->covered;
        return false;
    }
    if (counts_) ++counts_->paints;
    return true;
}

namespace {

// The device bounds of `r` placed by `placed` in `cr`'s current coordinates, without
// touching its state (as Cairo would compose the two on a transform).
stage::Rect placedBounds(cairo_t* cr, const stage::Rect& r, const stage::Affine& placed) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    const cairo_matrix_t p{placed.a, placed.b, placed.c, placed.d, placed.e, placed.f};
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &p, &ctm);
    double xs[4] = {r.x0, r.x1, r.x1, r.x0}, ys[4] = {r.y0, r.y0, r.y1, r.y1};
    for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    return {std::min({xs[0], xs[1], xs[2], xs[3]}), std::min({ys[0], ys[1], ys[2], ys[3]}),
            std::max({xs[0], xs[1], xs[2], xs[3]}), std::max({ys[0], ys[1], ys[2], ys[3]})};
}

}  // namespace

stage::Rect CairoCanvas::deviceBounds(const stage::Rect& user) const {
    double xs[4] = {user.x0, user.x1, user.x1, user.x0}, ys[4] = {user.y0, user.y0, user.y1, user.y1};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr_, &xs[i], &ys[i]);
    return {std::min({xs[0], xs[1], xs[2], xs[3]}), std::min({ys[0], ys[1], ys[2], ys[3]}),
            std::max({xs[0], xs[1], xs[2], xs[3]}), std::max({ys[0], ys[1], ys[2], ys[3]})};
}

void CairoCanvas::countPainted(const stage::Rect& user) {
    if (!counts_) return;
    const stage::Rect d = deviceBounds(user);
    const PixelBox b = meet({clampPixel(std::floor(d.x0)), clampPixel(std::floor(d.y0)),
                             clampPixel(std::ceil(d.x1)), clampPixel(std::ceil(d.y1))},
                            clip_.outer);
    counts_->paintedPixels += std::uint64_t(b.area());
}

void CairoCanvas::findCovers(std::vector<Cover>* covers) { covers_ = covers; }

void CairoCanvas::clipDevice(const PixelBox& box) {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_rectangle(cr_, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    cairo_restore(cr_);
    cairo_clip(cr_);
    clip_.outer = meet(clip_.outer, box);
    clip_.inner = meet(clip_.inner, box);
}

void CairoCanvas::offerCover(cairo_surface_t* raster, const stage::Rect& box) {
    if (!layers_.empty() || opacity_.back() < 1 || !clip_.exact || !raster) return;
    const auto at = uprightPlacement(cr_, raster, box);
    const auto inside = at ? opaqueArea(raster) : std::nullopt;
    if (!inside) return;
    const PixelBox b = meet(
        {at->x0 + inside->x0, at->y0 + inside->y0, at->x0 + inside->x1, at->y0 + inside->y1}, clip_.inner);
    if (b.area() > 0) covers_->push_back({call_ - 1, b});
}

void CairoCanvas::transform(const stage::Affine& m) {
    const cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.e, m.f};
    cairo_transform(cr_, &cm);
}

bool CairoCanvas::mayShow(const stage::Rect& r, const stage::Affine& placed) const {
    const stage::Rect d = placedBounds(cr_, r, placed);
    // Round the clip (or the region culled against); a raster painted on whole device
    // pixels may reach a pixel past its bounds.
    const PixelBox& area = region_ ? *region_ : clip_.outer;
    return d.x1 >= area.x0 - 1 && d.x0 <= area.x1 + 1 && d.y1 >= area.y0 - 1 && d.y0 <= area.y1 + 1;
}

double CairoCanvas::pixelScale() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return std::hypot(m.xx, m.yx);
}

void CairoCanvas::clip(const stage::Rect& r) {
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    cairo_clip(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const stage::Rect d = deviceBounds(r);
    clip_.outer = meet(clip_.outer, {clampPixel(std::floor(d.x0)), clampPixel(std::floor(d.y0)),
                                     clampPixel(std::ceil(d.x1)), clampPixel(std::ceil(d.y1))});
    // A turned rectangle is no rectangle on the device; an upright one is antialiased
    // across its fractional edges, so only the whole pixels inside it are surely shown whole.
    if (std::abs(m.xy) > 1e-9 || std::abs(m.yx) > 1e-9) clip_.exact = false;
    clip_.inner = meet(clip_.inner, {clampPixel(std::ceil(d.x0)), clampPixel(std::ceil(d.y0)),
                                     clampPixel(std::floor(d.x1)), clampPixel(std::floor(d.y1))});
}

// A layer left out (covered, or while finding covers) is marked by an opacity below 0.
void CairoCanvas::beginLayer(double opacity) {
    if (!admit()) {
        layers_.push_back(-1);
        return;
    }
    layers_.push_back(opacity);
    cairo_push_group(cr_);
}

void CairoCanvas::endLayer() {
    if (layers_.empty()) return;
    const double opacity = layers_.back();
    layers_.pop_back();
    if (opacity < 0) return;
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, opacity);
}

void CairoCanvas::pushOpacity(double opacity) { opacity_.push_back(opacity_.back() * opacity); }

void CairoCanvas::popOpacity() {
    if (opacity_.size() > 1) opacity_.pop_back();
}

void CairoCanvas::setSource(stage::Color c) {
    cairo_set_source_rgba(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * opacity_.back());
}

void CairoCanvas::fill(const stage::Path& path, stage::Color color) {
    if (!admit()) return;
    tracePath(cr_, path);
    setSource(color);
    cairo_fill(cr_);
}

void CairoCanvas::stroke(const stage::Path& path, stage::Color color, double width) {
    if (!admit()) return;
    tracePath(cr_, path);
    setSource(color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
}

void CairoCanvas::shape(const stage::Rect& box, double radius, std::optional<stage::Color> fillColor,
                        std::optional<stage::Color> strokeColor, double strokeWidth) {
    if (!admit()) return;
    countPainted(box);
    // Its fill and stroke are this one call.
    ++nested_;
    struct Unnest {
        int& n;
        ~Unnest() { --n; }
    } unnest{nested_};
    // Straight edges are cheap for Cairo as they are; curved ones are worth keeping.
    if (radius > 0 && shapes_ &&
        shapes_->paint(cr_, {box, radius, fillColor, strokeColor, strokeWidth, opacity_.back()}, frame_))
        return;
    const double opacity = opacity_.back();
    if (!(fillColor && strokeColor && strokeWidth > 0 && opacity < 1)) {
        Canvas::shape(box, radius, fillColor, strokeColor, strokeWidth);
        return;
    }
    // Faded as one: the fill must not show through the inner half of the stroke. The
    // layer is kept to the shape's own box, not the whole region being redrawn.
    const double h = strokeWidth / 2 + 1;
    cairo_save(cr_);
    cairo_rectangle(cr_, box.x0 - h, box.y0 - h, box.width() + 2 * h, box.height() + 2 * h);
    cairo_clip(cr_);
    cairo_push_group(cr_);
    opacity_.push_back(1);
    Canvas::shape(box, radius, fillColor, strokeColor, strokeWidth);
    opacity_.pop_back();
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, opacity);
    cairo_restore(cr_);
}

void CairoCanvas::picture(std::string_view art, const stage::Rect& box) {
    if (covers_ && nested_ == 0) {
        ++call_;
        if (layers_.empty() && opacity_.back() >= 1 && clip_.exact)
            if (const auto b = art_.opaqueCover(cr_, art, box, opacity_.back())) {
                const PixelBox in = meet(*b, clip_.inner);
                if (in.area() > 0) covers_->push_back({call_ - 1, in});
            }
        return;
    }
    if (!admit()) return;
    countPainted(box);
    const Replacing replacing(cr_, paintingCover());
    art_.draw(cr_, art, box, opacity_.back());
}

void CairoCanvas::clip(const stage::Path& path) {
    clip_.exact = false;
    tracePath(cr_, path);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

namespace {

// `from` scaled to `w` x `h` through Cairo's good filter; null where there is no memory for it.
Surface scaledCopy(cairo_surface_t* from, int w, int h) {
    const int fw = cairo_image_surface_get_width(from), fh = cairo_image_surface_get_height(from);
    Surface s(writtenSurface(cairo_image_surface_get_format(from), w, h));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return {};
    Context cr(cairo_create(s.get()));
    cairo_scale(cr.get(), double(w) / fw, double(h) / fh);
    cairo_set_source_surface(cr.get(), from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
    cairo_surface_flush(s.get());
    return s;
}

}  // namespace

struct RasterImage::Copy {
    int w = 0, h = 0;
    std::uint64_t frame = 0;  // the frame that asked for it
    std::mutex mutex;
    std::condition_variable made;
    enum class State { Queued, Making, Made } state = State::Queued;
    // The level it is made from, seen through a surface of its own: Cairo sets a
    // pattern's filter and matrix on the surface's one pixman image, which the frame
    // may be painting from meanwhile. `level` keeps the pixels alive.
    Surface source, level;
    Surface retired;  // the copy of the size before, freed by whoever makes this one
    Surface surface;

    // Made by the first to come, the worker or the frame.
    bool take() {
        std::lock_guard lock(mutex);
        if (state != State::Queued) return false;
        state = State::Making;
        return true;
    }
    void make() {
        Surface s = scaledCopy(source.get(), w, h);
        source.reset();
        level.reset();
        retired.reset();
        {
            std::lock_guard lock(mutex);
            surface = std::move(s);
            state = State::Made;
        }
        made.notify_all();
    }
};

cairo_surface_t* RasterImage::at(int w, int h, std::uint64_t frame, stage::WorkQueue* work,
                                 bool* madeHere) const {
    if (madeHere) *madeHere = false;
    if (scaled_ && scaledW_ == w && scaledH_ == h) return scaled_.get();
    if (making_ && making_->w == w && making_->h == h) {
        if (making_->frame == frame) return nullptr;  // another damaged rectangle of the frame that asked
        Copy& copy = *making_;
        if (copy.take()) {
            copy.make();
            if (madeHere) *madeHere = true;
        }
        std::unique_lock lock(copy.mutex);
        copy.made.wait(lock, [&] { return copy.state == Copy::State::Made; });
        scaled_ = std::move(copy.surface);
        lock.unlock();
        making_.reset();
        scaledW_ = w;
        scaledH_ = h;
        // No memory for it: the nearest halving, as it is, rather than a stand-in for ever.
        return scaled_ ? scaled_.get() : levelFor(w, h);
    }
    if (askedW_ != w || askedH_ != h) {
        askedW_ = w;
        askedH_ = h;
        askedFrame_ = frame;
        return nullptr;
    }
    if (askedFrame_ == frame) return nullptr;  // another damaged rectangle of the same frame
    cairo_surface_t* from = levelFor(w, h);
    const int fw = cairo_image_surface_get_width(from), fh = cairo_image_surface_get_height(from);
    if (fw == w && fh == h) return from;
    if (work) {
        auto copy = std::make_shared<Copy>();
        copy->w = w;
        copy->h = h;
        copy->frame = frame;
        copy->level.reset(cairo_surface_reference(from));
        copy->source.reset(cairo_image_surface_create_for_data(cairo_image_surface_get_data(from),
                                                               cairo_image_surface_get_format(from), fw, fh,
                                                               cairo_image_surface_get_stride(from)));
        // A copy of another size is drawn no more: it goes with the making of this one.
        copy->retired = std::move(scaled_);
        scaledW_ = scaledH_ = 0;
        // One still queued for a size the page has left is never made.
        if (making_) (void)making_->take();
        making_ = copy;
        work->submit("copying a page at its shown size", [copy](const std::stop_token&) {
            if (copy->take()) copy->make();
            return stage::WorkQueue::Delivery{};
        });
        return nullptr;
    }
    Surface s = scaledCopy(from, w, h);
    if (!s) return from;
    if (madeHere) *madeHere = true;
    scaled_ = std::move(s);
    scaledW_ = w;
    scaledH_ = h;
    return scaled_.get();
}

void RasterImage::putAway(stage::WorkQueue* work) const {
    Surface copy = std::move(scaled_);
    scaledW_ = scaledH_ = 0;
    askedW_ = askedH_ = 0;
    // One being made is made for nothing, and freed by whoever finishes it.
    if (making_) (void)making_->take();
    making_.reset();
    if (!copy || !work) return;
    work->letGo("letting go of a page's copy", std::make_shared<Surface>(std::move(copy)));
}

std::size_t RasterImage::bytes() const {
    const auto of = [](cairo_surface_t* s) {
        return s ? std::size_t(cairo_image_surface_get_stride(s)) *
                       std::size_t(cairo_image_surface_get_height(s))
                 : 0;
    };
    std::size_t n = of(scaled_.get());
    for (const Surface& level : levels_) n += of(level.get());
    return n;
}

void CairoCanvas::image(const stage::Image& image, const stage::Rect& box) {
    if (!admit() && !covers_) return;
    if (const auto* page = dynamic_cast<const PageRecording*>(&image)) {
        if (!admit() || box.width() <= 0 || box.height() <= 0) return;
        countPainted(box);
        cairo_save(cr_);
        cairo_rectangle(cr_, box.x0, box.y0, box.width(), box.height());
        cairo_clip(cr_);
        cairo_translate(cr_, box.x0, box.y0);
        // One scale both ways, as the page would be drawn at the box's width: its height
        // rounded to whole pixels at each width would stretch it a little.
        const double k = box.width() / page->pixelWidth();
        cairo_scale(cr_, k, k);
        // Opaque and, where it lands on whole pixels, replayed straight onto the frame
        // within the clip, through no copy of its own.
        if (opacity_.back() >= 1) {
            cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
            page->replay(cr_);
        } else {
            cairo_push_group(cr_);
            page->replay(cr_);
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, opacity_.back());
        }
        cairo_restore(cr_);
        return;
    }
    const auto* raster = dynamic_cast<const RasterImage*>(&image);
    if (!raster || box.width() <= 0 || box.height() <= 0) return;
    // The size on the device, rotation aside, as for artwork.
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const double devW = box.width() * std::hypot(m.xx, m.yx), devH = box.height() * std::hypot(m.xy, m.yy);
    if (devW < 0.5 || devH < 0.5) return;
    // Enlarged (the largest zooms): the raster itself, through bilinear, all a filter
    // can do. Reduced: a copy at the shown size once the size holds; while it changes
    // (an effect), the nearest halving through bilinear, cheap and near enough.
    const bool reduced = devW < raster->pixelWidth() && devH < raster->pixelHeight();
    const int w = std::max(1, int(std::lround(devW))), h = std::max(1, int(std::lround(devH)));
    if (covers_) {
        if (nested_ == 0) offerCover(reduced ? raster->heldAt(w, h) : raster->surface(), box);
        return;
    }
    countPainted(box);
    const Replacing replacing(cr_, paintingCover());
    if (!reduced) {
        if (counts_ && !uprightPlacement(cr_, raster->surface(), box)) ++counts_->pagesFiltered;
        paintRaster(cr_, raster->surface(), box, opacity_.back(), CAIRO_FILTER_BILINEAR);
        return;
    }
    cairo_surface_t* held = raster->heldAt(w, h);
    bool madeHere = false;
    cairo_surface_t* exact = raster->at(w, h, frame_, work_, &madeHere);
    cairo_surface_t* painted = exact ? exact : raster->levelFor(w, h);
    if (counts_) {
        if (exact && exact != held) ++counts_->pageCopies;
        if (madeHere) ++counts_->pageCopiesHere;
        if (!uprightPlacement(cr_, painted, box)) ++counts_->pagesFiltered;
    }
    paintRaster(cr_, painted, box, opacity_.back(), CAIRO_FILTER_BILINEAR);
    if (!exact && standIns_) {
        // Where it shows on the device, within what is being redrawn.
        double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        cairo_user_to_device(cr_, &x0, &y0);
        cairo_user_to_device(cr_, &x1, &y1);
        double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
        cairo_user_to_device(cr_, &cx0, &cy0);
        cairo_user_to_device(cr_, &cx1, &cy1);
        const stage::Rect r{
            std::max(std::min(x0, x1), std::min(cx0, cx1)), std::max(std::min(y0, y1), std::min(cy0, cy1)),
            std::min(std::max(x0, x1), std::max(cx0, cx1)), std::min(std::max(y0, y1), std::max(cy0, cy1))};
        if (r.x1 > r.x0 && r.y1 > r.y0) standIns_->push_back(r);
    }
}

void CairoCanvas::glyphs(const stage::GlyphRun& run) {
    if (!admit() || run.glyphs.empty()) return;
    cairo_font_face_t* face = glyphFaces_.faceFor(run.font);
    if (!face) return;
    cairo_set_font_face(cr_, face);
    cairo_set_font_size(cr_, run.size);
    scratch_.clear();
    for (const auto& g : run.glyphs) scratch_.push_back({g.id, g.x, g.y});
    setSource(run.color);
    cairo_show_glyphs(cr_, scratch_.data(), int(scratch_.size()));
}

namespace {

// Walks the tree as a frame would and tells the artwork what it would draw from, drawing
// nothing: what is on show outside every region redrawn lately is still on show.
class TouchingCanvas : public stage::Canvas {
public:
    TouchingCanvas(Artwork& art, ShapeCache& shapes, std::uint64_t frame, int width, int height)
        : art_(art),
          shapes_(shapes),
          frame_(frame),
          width_(width),
          height_(height),
          target_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
          cr_(cairo_create(target_.get())) {}
    void save() override { cairo_save(cr_.get()); }
    void restore() override { cairo_restore(cr_.get()); }
    void transform(const stage::Affine& m) override {
        const cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.e, m.f};
        cairo_transform(cr_.get(), &cm);
    }
    void clip(const stage::Rect&) override {}
    bool mayShow(const stage::Rect& r, const stage::Affine& placed) const override {
        const stage::Rect d = placedBounds(cr_.get(), r, placed);
        return d.x1 >= 0 && d.y1 >= 0 && d.x0 <= width_ && d.y0 <= height_;
    }
    double pixelScale() const override {
        cairo_matrix_t m;
        cairo_get_matrix(cr_.get(), &m);
        return std::hypot(m.xx, m.yx);
    }
    void beginLayer(double) override {}
    void endLayer() override {}
    void pushOpacity(double opacity) override { opacity_.push_back(opacity_.back() * opacity); }
    void popOpacity() override {
        if (opacity_.size() > 1) opacity_.pop_back();
    }
    void fill(const stage::Path&, stage::Color) override {}
    void stroke(const stage::Path&, stage::Color, double) override {}
    void shape(const stage::Rect& box, double radius, std::optional<stage::Color> fillColor,
               std::optional<stage::Color> strokeColor, double strokeWidth) override {
        if (radius > 0)
            shapes_.touch(cr_.get(), {box, radius, fillColor, strokeColor, strokeWidth, opacity_.back()},
                          frame_);
    }
    void picture(std::string_view art, const stage::Rect& box) override { art_.touch(cr_.get(), art, box); }
    void glyphs(const stage::GlyphRun&) override {}
    void clip(const stage::Path&) override {}

private:
    Artwork& art_;
    ShapeCache& shapes_;
    std::uint64_t frame_;
    int width_, height_;
    Surface target_;
    Context cr_;
    std::vector<double> opacity_{1.0};
};

// Twice the lesson's own pixels: room for every picture on show (the background alone
// covers them all) and the next screen's, well under the budget of a 4K window.
std::size_t rasterLimitFor(const Fit& fit, double designW, double designH) {
    const double pixels = designW * fit.scale * designH * fit.scale;
    return std::max<std::size_t>(4u << 20, std::size_t(2 * 4 * pixels));
}

}  // namespace

struct Renderer::Impl {
    Impl(std::filesystem::path artDir, stage::Diagnostics& d) : art(std::move(artDir), d), glyphFaces(d) {}
    Artwork art;
    GlyphFaces glyphFaces;
    ShapeCache shapes;
    Surface surface;
    unsigned char* lent = nullptr;  // the pixels `surface` draws into, when they are not its own
    stage::WorkQueue* work = nullptr;
    std::uint64_t frames = 0;
    // Device rectangles drawn from a stand-in last frame, drawn again exact in the next.
    std::vector<stage::Rect> standIns;
    DrawCounts counts;
    std::vector<CairoCanvas::Cover> covers;

    // Draws `rects` (device pixels) of `stage` into `target` as frame `frame`, each clipped
    // to itself when `clipped`; `drawn`, when given, hears of each once it is in the
    // target's pixels, and stops the rest by returning false.
    void paint(cairo_surface_t* target, const stage::Stage& stage, const Fit& fit,
               std::span<const PixelRect> rects, std::uint64_t frame, bool clipped,
               const std::function<bool(const PixelRect&)>& drawn);
};

Renderer::Renderer(std::filesystem::path artDir, double designWidth, double designHeight,
                   stage::Diagnostics& diagnostics)
    : impl_(std::make_unique<Impl>(std::move(artDir), diagnostics)),
      designW_(designWidth),
      designH_(designHeight) {}

Renderer::~Renderer() = default;

void Renderer::setWork(stage::WorkQueue* work) {
    impl_->work = work;
    impl_->art.setWork(work);
}

void Renderer::resize(int pixelWidth, int pixelHeight) {
    const Fit fit = Fit::of(designW_, designH_, pixelWidth, pixelHeight);
    if (impl_->surface && fit.width == fit_.width && fit.height == fit_.height) return;
    impl_->lent = nullptr;
    setFit(fit);
    // The old frame goes before the new one is made: both at once would double the peak.
    impl_->surface.reset();
    impl_->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fit_.width, fit_.height));
    whole_ = true;
}

void Renderer::drawInto(unsigned char* pixels, int pixelWidth, int pixelHeight, int stride) {
    if (!pixels) {
        if (!impl_->lent) return;
        impl_->lent = nullptr;
        impl_->surface.reset();
        resize(fit_.width, fit_.height);
        return;
    }
    if (pixels == impl_->lent && pixelWidth == fit_.width && pixelHeight == fit_.height) return;
    if (pixelWidth <= 0 || pixelHeight <= 0 || stride < pixelWidth * 4 || stride % 4 != 0) return;
    Surface lent(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, stride));
    if (cairo_surface_status(lent.get()) != CAIRO_STATUS_SUCCESS) return;
    // The next frame draws it whole; its pages are mapped here, by the workers at once.
    writeRows(pixels, stride, pixelHeight, impl_->work);
    // The frame of our own goes: one frame buffer at 4K is 32 MiB.
    impl_->surface = std::move(lent);
    impl_->lent = pixels;
    setFit(Fit::of(designW_, designH_, pixelWidth, pixelHeight));
    whole_ = true;
}

void Renderer::setFit(const Fit& fit) {
    // Rasters of another scale would never be drawn again; they go before the new ones come.
    if (fit.scale != fit_.scale) {
        impl_->art.clear();
        impl_->shapes.dropUnusedSince(std::numeric_limits<std::uint64_t>::max());
    }
    fit_ = fit;
    impl_->art.setLimit(rasterLimitFor(fit_, designW_, designH_));
}

namespace {

void drawOptions(cairo_t* cr) {
    // Unhinted outlines keep glyphs where the layout put them at every scale.
    FontOptions fo(cairo_font_options_create());
    cairo_font_options_set_hint_style(fo.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fo.get());
}

// Smaller rectangles are redrawn whole: finding what covers them would cost about
// as much as the layers it leaves out.
constexpr long long minCoverSearch = 128LL * 128;

// An opaque raster over a large part of `box` and the call that paints it, found by
// a walk that paints nothing.
std::optional<CairoCanvas::Cover> coverOf(CairoCanvas& canvas, const stage::Stage& stage, const Fit& fit,
                                          const PixelBox& box, std::vector<CairoCanvas::Cover>& covers) {
    covers.clear();
    canvas.findCovers(&covers);
    canvas.cullAgainst(box);
    canvas.restartCalls();
    canvas.save();
    canvas.clipDevice(box);
    drawFrame(canvas, stage, fit);
    canvas.restore();
    canvas.cullAgainst(std::nullopt);
    canvas.findCovers(nullptr);
    canvas.restartCalls();
    // The topmost raster that covers a quarter of the rectangle or more: it leaves out the most.
    std::optional<CairoCanvas::Cover> best;
    for (const auto& c : covers) {
        const PixelBox in{std::max(c.box.x0, box.x0), std::max(c.box.y0, box.y0), std::min(c.box.x1, box.x1),
                          std::min(c.box.y1, box.y1)};
        if (c.call > 0 && in.area() * 4 >= box.area() && (!best || c.call > best->call))
            best = CairoCanvas::Cover{c.call, in};
    }
    return best;
}

}  // namespace

std::span<const Renderer::PixelRect> Renderer::render(const stage::Stage& stage,
                                                      const stage::Stage::Damage& damage) {
    if (!impl_->surface) resize(int(designW_), int(designH_));
    changed_.clear();
    // Every call counts as a frame, drawn or not, so that what is kept ready-made
    // depends on the frames alone, not on how much of each was redrawn.
    const std::uint64_t frame = ++impl_->frames;
    const bool whole = whole_ || damage.full;
    std::optional<PixelRect> moved;  // kept pixels moved, shown again but not redrawn
    // Whole pixels round the damage, so the edges are redrawn with their antialiasing.
    const auto add = [&](const stage::Rect& device) {
        const int x0 = std::max(0, int(std::floor(device.x0)) - 1);
        const int y0 = std::max(0, int(std::floor(device.y0)) - 1);
        const int x1 = std::min(fit_.width, int(std::ceil(device.x1)) + 1);
        const int y1 = std::min(fit_.height, int(std::ceil(device.y1)) + 1);
        if (x1 > x0 && y1 > y0) changed_.push_back({x0, y0, x1 - x0, y1 - y0});
    };
    if (whole) {
        changed_.push_back({0, 0, fit_.width, fit_.height});
    } else {
        const double k = fit_.scale, ox = fit_.offsetX, oy = fit_.offsetY;
        for (const stage::Rect& r : damage.rects)
            add({r.x0 * k + ox, r.y0 * k + oy, r.x1 * k + ox, r.y1 * k + oy});
        for (const stage::Rect& r : impl_->standIns) add(r);
        if (damage.shift) shiftKept(*damage.shift, add, moved);
        if (changed_.empty() && !moved) return changed_;
    }
    whole_ = false;
    impl_->paint(impl_->surface.get(), stage, fit_, changed_, frame, !whole, {});
    if (moved) changed_.push_back(*moved);
    return changed_;
}

void Renderer::Impl::paint(cairo_surface_t* target, const stage::Stage& stage, const Fit& fit,
                           std::span<const PixelRect> rects, std::uint64_t frame, bool clipped,
                           const std::function<bool(const PixelRect&)>& drawn) {
    standIns.clear();
    art.setFrame(frame);
    Context cr(cairo_create(target));
    drawOptions(cr.get());
    CairoCanvas canvas(cr.get(), art, glyphFaces, &shapes, frame, &standIns);
    canvas.countInto(&counts);
    canvas.copyPagesOn(work);
    ++counts.frames;
    const auto draw = [&](const PixelBox& clip, bool withClip) {
        canvas.save();
        if (withClip) canvas.clipDevice(clip);
        drawFrame(canvas, stage, fit);
        canvas.restore();
    };
    // One rectangle at a time: Cairo clips to a single rectangle directly, while a
    // union of them would cost a full-frame mask for every picture drawn.
    const stage::Stage::Frame walk(stage);
    for (const PixelRect& r : rects) {
        const PixelBox box{r.x, r.y, r.x + r.w, r.y + r.h};
        counts.redrawnPixels += std::uint64_t(box.area());
        const auto cover =
            box.area() >= minCoverSearch ? coverOf(canvas, stage, fit, box, covers) : std::nullopt;
        if (!cover) {
            draw(box, clipped);
        } else {
            // Under the opaque raster only it and what lies over it are painted; round it,
            // everything. The walk is culled against the whole rectangle in every part, so
            // its calls are numbered alike.
            canvas.cullAgainst(box);
            const PixelBox& c = cover->box;
            for (const PixelBox& rim :
                 {PixelBox{box.x0, box.y0, box.x1, c.y0}, PixelBox{box.x0, c.y1, box.x1, box.y1},
                  PixelBox{box.x0, c.y0, c.x0, c.y1}, PixelBox{c.x1, c.y0, box.x1, c.y1}})
                if (rim.area() > 0) {
                    canvas.restartCalls();
                    draw(rim, true);
                }
            canvas.restartCalls();
            canvas.skipBefore(cover->call);
            draw(c, true);
            canvas.skipBefore(0);
            canvas.cullAgainst(std::nullopt);
        }
        if (drawn) {
            cairo_surface_flush(target);
            if (!drawn(r)) return;
        }
    }
    cairo_surface_flush(target);
}

stage::Result<void> Renderer::writePng(const stage::Stage& stage, const std::string& path) {
    if (!impl_->surface) resize(int(designW_), int(designH_));
    const int w = fit_.width, h = fit_.height, stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    // Enough rows that a band's walks cost little beside its pixels, few enough that a
    // band at 3840x2160 is under 2 MiB.
    constexpr int bandRows = 128;
    std::vector<PixelRect> bands;
    for (int y = 0; y < h; y += bandRows) bands.push_back({0, y, w, std::min(bandRows, h - y)});
    const std::uint64_t frame = ++impl_->frames;
    // Written as opaque, as nearly every frame is; a pixel that is not starts it again with alpha.
    for (const PngRows::Alpha alpha : {PngRows::Alpha::Opaque, PngRows::Alpha::Kept}) {
        FrameRows rows(h, stride);
        if (!rows.data())
            return stage::Error{path + ": no memory for a frame of " + std::to_string(w) + "x" +
                                std::to_string(h)};
        Surface target(cairo_image_surface_create_for_data(rows.data(), CAIRO_FORMAT_ARGB32, w, h, stride));
        if (const auto st = cairo_surface_status(target.get()); st != CAIRO_STATUS_SUCCESS)
            return stage::Error{path + ": " + cairo_status_to_string(st)};
        PngRows png(files::utf8Path(path), w, h, alpha);
        if (!png.ok()) return stage::Error{path + ": cannot be written"};
        bool opaque = true, written = true;
        impl_->paint(target.get(), stage, fit_, bands, frame, true, [&](const PixelRect& band) {
            const unsigned char* at = rows.data() + std::ptrdiff_t(band.y) * stride;
            if (!png.write(at, band.h, stride)) {
                (alpha == PngRows::Alpha::Opaque && png.ok() ? opaque : written) = false;
                return false;
            }
            rows.handBackBefore(band.y + band.h);
            return true;
        });
        if (!opaque) continue;
        if (!written || !png.finish()) return stage::Error{path + ": cannot be written"};
        // The kept frame missed what this drew: the next render draws it whole.
        whole_ = true;
        return {};
    }
    return stage::Error{path + ": cannot be written"};
}

void Renderer::shiftKept(const stage::Stage::Damage::Shift& shift,
                         const std::function<void(const stage::Rect&)>& redraw,
                         std::optional<PixelRect>& moved) {
    const double k = fit_.scale;
    const stage::Rect c{shift.clip.x0 * k + fit_.offsetX, shift.clip.y0 * k + fit_.offsetY,
                        shift.clip.x1 * k + fit_.offsetX, shift.clip.y1 * k + fit_.offsetY};
    const double dx = shift.dx * k, dy = shift.dy * k;
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
    const int x0 = std::max(0, int(std::lround(c.x0))), y0 = std::max(0, int(std::lround(c.y0)));
    const int x1 = std::min(fit_.width, int(std::lround(c.x1))),
              y1 = std::min(fit_.height, int(std::lround(c.y1)));
    const int mx = int(std::lround(dx)), my = int(std::lround(dy));
    // Pixels move only by whole pixels, within a clip on whole pixels; else it is drawn anew.
    if (!whole(c.x0) || !whole(c.y0) || !whole(c.x1) || !whole(c.y1) || !whole(dx) || !whole(dy) ||
        std::abs(mx) >= x1 - x0 || std::abs(my) >= y1 - y0) {
        redraw(c);
        return;
    }
    // Where the moved pixels land, and what was drawn from a stand-in there moves too.
    const int tx0 = std::max(x0, x0 + mx), tx1 = std::min(x1, x1 + mx);
    const int ty0 = std::max(y0, y0 + my), ty1 = std::min(y1, y1 + my);
    const std::vector<stage::Rect> standIns = impl_->standIns;
    for (const stage::Rect& r : standIns)
        if (r.x1 > x0 && r.x0 < x1 && r.y1 > y0 && r.y0 < y1)
            redraw({r.x0 + mx, r.y0 + my, r.x1 + mx, r.y1 + my});
    cairo_surface_t* s = impl_->surface.get();
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const std::size_t rowBytes = std::size_t(tx1 - tx0) * 4;
    const auto row = [&](int y) {
        std::memmove(data + std::ptrdiff_t(y) * stride + std::ptrdiff_t(tx0) * 4,
                     data + std::ptrdiff_t(y - my) * stride + std::ptrdiff_t(tx0 - mx) * 4, rowBytes);
    };
    // Rows in the order that reads each before it is written over.
    if (my > 0)
        for (int y = ty1 - 1; y >= ty0; --y) row(y);
    else
        for (int y = ty0; y < ty1; ++y) row(y);
    cairo_surface_mark_dirty_rectangle(s, tx0, ty0, tx1 - tx0, ty1 - ty0);
    impl_->counts.shiftedPixels += std::uint64_t(tx1 - tx0) * std::uint64_t(ty1 - ty0);
    moved = PixelRect{tx0, ty0, tx1 - tx0, ty1 - ty0};
    // What they uncovered.
    if (ty0 > y0) redraw({double(x0), double(y0), double(x1), double(ty0)});
    if (ty1 < y1) redraw({double(x0), double(ty1), double(x1), double(y1)});
    if (tx0 > x0) redraw({double(x0), double(ty0), double(tx0), double(ty1)});
    if (tx1 < x1) redraw({double(tx1), double(ty0), double(x1), double(ty1)});
}

stage::Result<void> Renderer::writeSvg(const stage::Stage& stage, const std::string& path) {
    std::ofstream out(files::utf8Path(path), std::ios::binary | std::ios::trunc);
    const auto put = [](void* closure, const unsigned char* data, unsigned int length) {
        auto& o = *static_cast<std::ofstream*>(closure);
        o.write(reinterpret_cast<const char*>(data), std::streamsize(length));
        return o ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    };
    if (!out) return stage::Error{path + ": cannot be written"};
    Surface svg(cairo_svg_surface_create_for_stream(put, &out, designW_, designH_));
    if (const auto st = cairo_surface_status(svg.get()); st != CAIRO_STATUS_SUCCESS)
        return stage::Error{path + ": " + cairo_status_to_string(st)};
    cairo_svg_surface_restrict_to_version(svg.get(), CAIRO_SVG_VERSION_1_1);
    {
        Context cr(cairo_create(svg.get()));
        drawOptions(cr.get());
        CairoCanvas canvas(cr.get(), impl_->art, impl_->glyphFaces);
        stage.draw(canvas);
    }
    cairo_surface_finish(svg.get());
    if (const auto st = cairo_surface_status(svg.get()); st != CAIRO_STATUS_SUCCESS)
        return stage::Error{path + ": " + cairo_status_to_string(st)};
    return {};
}

const DrawCounts& Renderer::counts() const { return impl_->counts; }

bool Renderer::owesFrame() const { return !impl_->standIns.empty(); }

void Renderer::release(const stage::Stage& stage) {
    // Counted as the next frame's: only what shows now stays, not what the last frame drew.
    const std::uint64_t frame = impl_->frames + 1;
    impl_->art.setFrame(frame);
    TouchingCanvas touching(impl_->art, impl_->shapes, frame, fit_.width, fit_.height);
    drawFrame(touching, stage, fit_);
    impl_->art.dropUnusedSince(frame);
    impl_->shapes.dropUnusedSince(frame);
}

std::size_t Renderer::rasterBytes() const { return impl_->art.bytes(); }
std::size_t Renderer::shapeBytes() const { return impl_->shapes.bytes(); }
std::size_t Renderer::rasterLimit() const { return rasterLimitFor(fit_, designW_, designH_); }

const unsigned char* Renderer::pixels() const {
    return impl_->surface ? cairo_image_surface_get_data(impl_->surface.get()) : nullptr;
}

int Renderer::stride() const {
    return impl_->surface ? cairo_image_surface_get_stride(impl_->surface.get()) : 0;
}

stage::Result<void> Renderer::writePng(const std::string& path) const {
    if (!impl_->surface) return stage::Error{path + ": nothing has been drawn yet"};
    const auto st = writePngFile(impl_->surface.get(), files::utf8Path(path));
    if (st != CAIRO_STATUS_SUCCESS) return stage::Error{path + ": " + cairo_status_to_string(st)};
    return {};
}

}  // namespace render
