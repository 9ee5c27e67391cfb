#include "render/CairoCanvas.h"

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

#include "text/FaceRegistry.h"

namespace render {

namespace {

FT_Library freeType() {
    // Deliberately never released: Cairo may hold its font faces until the process ends.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) std::fprintf(stderr, "lesson: FreeType could not start\n");
        return l;
    }();
    return lib;
}

const cairo_user_data_key_t ftFaceKey{};

}  // namespace

cairo_font_face_t* GlyphFaces::faceFor(const stage::FontHandle* handle) {
    const auto* file = dynamic_cast<const text::FontFile*>(handle);
    if (!file) return nullptr;
    const std::string path = file->path().string();
    if (auto it = faces_.find(path); it != faces_.end()) return it->second.get();
    FT_Face face = nullptr;
    if (!freeType() || FT_New_Face(freeType(), path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "lesson: font %s cannot be opened for drawing\n", path.c_str());
        faces_.emplace(path, nullptr);
        return nullptr;
    }
    FontFace cf(cairo_ft_font_face_create_for_ft_face(face, 0));
    // The FreeType face lives exactly as long as Cairo's face that draws with it.
    if (cairo_font_face_set_user_data(cf.get(), &ftFaceKey, face, [](void* f) {
            FT_Done_Face(static_cast<FT_Face>(f));
        }) != CAIRO_STATUS_SUCCESS) {
        FT_Done_Face(face);
        faces_.emplace(path, nullptr);
        return nullptr;
    }
    auto* raw = cf.get();
    faces_.emplace(path, std::move(cf));
    return raw;
}

CairoCanvas::CairoCanvas(cairo_t* cr, Artwork& art, GlyphFaces& glyphFaces)
    : cr_(cr), art_(art), glyphFaces_(glyphFaces) {}

void CairoCanvas::save() { cairo_save(cr_); }
void CairoCanvas::restore() { cairo_restore(cr_); }

void CairoCanvas::transform(const stage::Affine& m) {
    const cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.e, m.f};
    cairo_transform(cr_, &cm);
}

void CairoCanvas::clip(const stage::Rect& r) {
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    cairo_clip(cr_);
}

void CairoCanvas::beginLayer(double opacity) {
    layers_.push_back(opacity);
    cairo_push_group(cr_);
}

void CairoCanvas::endLayer() {
    if (layers_.empty()) return;
    const double opacity = layers_.back();
    layers_.pop_back();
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

void CairoCanvas::trace(const stage::Path& path) {
    cairo_new_path(cr_);
    for (const auto& s : path.segments) {
        switch (s.op) {
            case stage::Path::Op::Move:
                cairo_move_to(cr_, s.p[0].x, s.p[0].y);
                break;
            case stage::Path::Op::Line:
                cairo_line_to(cr_, s.p[0].x, s.p[0].y);
                break;
            case stage::Path::Op::Curve:
                cairo_curve_to(cr_, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
                break;
            case stage::Path::Op::Close:
                cairo_close_path(cr_);
                break;
        }
    }
}

void CairoCanvas::fill(const stage::Path& path, stage::Color color) {
    trace(path);
    setSource(color);
    cairo_fill(cr_);
}

void CairoCanvas::stroke(const stage::Path& path, stage::Color color, double width) {
    trace(path);
    setSource(color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
}

void CairoCanvas::picture(std::string_view art, const stage::Rect& box) {
    art_.draw(cr_, art, box, opacity_.back());
}

void CairoCanvas::glyphs(const stage::GlyphRun& run) {
    if (run.glyphs.empty()) return;
    cairo_font_face_t* face = glyphFaces_.faceFor(run.font);
    if (!face) return;
    cairo_set_font_face(cr_, face);
    cairo_set_font_size(cr_, run.size);
    scratch_.clear();
    for (const auto& g : run.glyphs) scratch_.push_back({g.id, g.x, g.y});
    setSource(run.color);
    cairo_show_glyphs(cr_, scratch_.data(), int(scratch_.size()));
}

Renderer::Renderer(Artwork& art, double designWidth, double designHeight)
    : art_(art), designW_(designWidth), designH_(designHeight) {}

void Renderer::resize(int pixelWidth, int pixelHeight) {
    if (pixelWidth == width_ && pixelHeight == height_ && surface_) return;
    width_ = std::max(1, pixelWidth);
    height_ = std::max(1, pixelHeight);
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
    scale_ = std::min(width_ / designW_, height_ / designH_);
    offsetX_ = (width_ - designW_ * scale_) / 2;
    offsetY_ = (height_ - designH_ * scale_) / 2;
}

namespace {

void drawOptions(cairo_t* cr) {
    // Unhinted outlines keep glyphs where the layout put them at every scale.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
}

}  // namespace

std::string Renderer::writeSvg(const stage::Stage& stage, const std::string& path) {
    Surface svg(cairo_svg_surface_create(path.c_str(), designW_, designH_));
    if (const auto st = cairo_surface_status(svg.get()); st != CAIRO_STATUS_SUCCESS)
        return path + ": " + cairo_status_to_string(st);
    cairo_svg_surface_restrict_to_version(svg.get(), CAIRO_SVG_VERSION_1_1);
    {
        Context cr(cairo_create(svg.get()));
        drawOptions(cr.get());
        CairoCanvas canvas(cr.get(), art_, glyphFaces_);
        stage.draw(canvas);
    }
    cairo_surface_finish(svg.get());
    if (const auto st = cairo_surface_status(svg.get()); st != CAIRO_STATUS_SUCCESS)
        return path + ": " + cairo_status_to_string(st);
    return {};
}

void Renderer::render(const stage::Stage& stage) {
    if (!surface_) resize(int(designW_), int(designH_));
    Context cr(cairo_create(surface_.get()));
    // Letterbox bars in a quiet dark tone; the lesson's background covers the rest.
    cairo_set_source_rgb(cr.get(), 0.16, 0.17, 0.22);
    cairo_rectangle(cr.get(), 0, 0, width_, height_);
    cairo_rectangle(cr.get(), offsetX_, offsetY_ + designH_ * scale_, designW_ * scale_, -designH_ * scale_);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr.get());
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_translate(cr.get(), offsetX_, offsetY_);
    cairo_scale(cr.get(), scale_, scale_);
    cairo_rectangle(cr.get(), 0, 0, designW_, designH_);
    cairo_clip(cr.get());
    drawOptions(cr.get());
    CairoCanvas canvas(cr.get(), art_, glyphFaces_);
    stage.draw(canvas);
    cairo_surface_flush(surface_.get());
}

stage::Point Renderer::toDesign(double px, double py) const {
    return {(px - offsetX_) / scale_, (py - offsetY_) / scale_};
}

const unsigned char* Renderer::pixels() const {
    return surface_ ? cairo_image_surface_get_data(surface_.get()) : nullptr;
}

int Renderer::stride() const { return surface_ ? cairo_image_surface_get_stride(surface_.get()) : 0; }

std::string Renderer::writePng(const std::string& path) const {
    if (!surface_) return "nothing has been drawn yet";
    const auto st = cairo_surface_write_to_png(surface_.get(), path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) return path + ": " + cairo_status_to_string(st);
    return {};
}

}  // namespace render
