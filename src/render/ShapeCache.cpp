/*
 * Draws plain and rounded rectangles by copying a kept raster once the same shape has turned up
 * again in a later frame. paint gets a key from place, which combines the shape with the context's
 * matrix, finds or adds an entry, lets make rasterise it on the second sighting, and copies the
 * pixels; on false the caller has to draw the shape. A list in order of last paint holds the
 * entries, a hash index points into it and bytes_ sums their rasters, so whatever removes an entry
 * must update the three together. Frame numbers have to grow for touch and dropUnusedSince to tell
 * old from new.
 */
#include "render/ShapeCache.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
constexpr std::size_t maxEntries = 256;
// At four bytes a pixel, the largest area allowed below comes to 16 MiB, which fits under this 24
// MiB bound.
constexpr std::size_t maxBytes = 24u << 20;
constexpr double maxRasterArea = 2048.0 * 2048.0;

// Bit 32 says that a colour is there, so a fully transparent black (1 << 32) gets another key than
// no colour (0). Opaque red packs to 0x1FF0000FF.
std::uint64_t pack(const std::optional<stage::Color>& c) {
    return c ? (std::uint64_t(1) << 32) | (std::uint64_t(c->r) << 24) | (std::uint64_t(c->g) << 16) |
                   (std::uint64_t(c->b) << 8) | c->a
             : 0;
}

void setSource(cairo_t* cr, stage::Color c, double opacity) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * opacity);
}

std::size_t bytesOf(cairo_surface_t* s) {
    return s ? std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(cairo_image_surface_get_height(s))
             : 0;
}

// Larger shapes are kept in tiles: a panel's inside is one colour, stored once.
constexpr double tiledPixels = 256.0 * 256.0;
}  // namespace

void tracePath(cairo_t* cr, const stage::Path& path) {
    cairo_new_path(cr);
    for (const auto& s : path.segments) {
        switch (s.op) {
            case stage::Path::Op::Move:
                cairo_move_to(cr, s.p[0].x, s.p[0].y);
                break;
            case stage::Path::Op::Line:
                cairo_line_to(cr, s.p[0].x, s.p[0].y);
                break;
            case stage::Path::Op::Curve:
                cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
                break;
            case stage::Path::Op::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

std::optional<ShapeCache::Placed> ShapeCache::place(cairo_t* cr, const Shape& shape) {
    if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Upright only: a turned shape is rare and short-lived.
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return std::nullopt;
    const stage::Rect& b = shape.box;
    const double dx = m.xx * b.x0 + m.x0, dy = m.yy * b.y0 + m.y0;
    const double dw = b.width() * m.xx, dh = b.height() * m.yy;
    // Half the stroke lies outside the box, measured at the larger of the two scales; one more
    // pixel leaves room for the antialiased edge.
    const double pad =
        (shape.stroke && shape.strokeWidth > 0 ? shape.strokeWidth * std::max(m.xx, m.yy) / 2 : 0) + 1;
    if (!std::isfinite(dx + dy + dw + dh + pad)) return std::nullopt;
    // The raster starts on a whole pixel and the key keeps the remainder. With dx = 10.25 and pad
    // = 1, ox is 9 and the phase 1.25; moved by exactly one pixel, the shape gets ox = 10 and the
    // same phase, so the same raster serves.
    const double ox = std::floor(dx - pad), oy = std::floor(dy - pad);
    const int width = int(std::ceil(dw + 2 * pad)) + 1, height = int(std::ceil(dh + 2 * pad)) + 1;
    if (double(width) * height > maxRasterArea) return std::nullopt;
    return Placed{{b.width(), b.height(), shape.radius, shape.strokeWidth, m.xx, m.yy, dx - ox, dy - oy,
                   shape.opacity, pack(shape.fill), pack(shape.stroke)},
                  ox,
                  oy,
                  width,
                  height};
}

// Adds no entry for an unknown shape. A known one keeps its place in the list, since paint alone
// sets the order of eviction.
void ShapeCache::touch(cairo_t* cr, const Shape& shape, std::uint64_t frame) {
    const auto placed = place(cr, shape);
    if (!placed) return;
    if (const auto found = index_.find(placed->key); found != index_.end()) found->second->used = frame;
}

void ShapeCache::dropUnusedSince(std::uint64_t since) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->used >= since) {
            ++it;
            continue;
        }
        // Size and key are read from the entry, so they have to be dealt with before it is erased.
        bytes_ -= it->bytes();
        index_.erase(it->key);
        it = entries_.erase(it);
    }
}

bool ShapeCache::paint(cairo_t* cr, const Shape& shape, std::uint64_t frame) {
    const auto placed = place(cr, shape);
    if (!placed) return false;
    const Key& key = placed->key;
    const double ox = placed->ox, oy = placed->oy;
    const int width = placed->width, height = placed->height;
    auto found = index_.find(key);
    if (found == index_.end()) {
        // A first sighting costs a key and no pixels, so a shape that changes from frame to frame
        // fills up entries but not bytes.
        entries_.push_back({key, {}, {}, frame, frame});
        index_.emplace(key, std::prev(entries_.end()));
        evict();
        return false;
    }
    const auto it = found->second;
    // Splicing moves the node without invalidating iterators, so index_ stays right while the
    // entry becomes the last to be evicted.
    entries_.splice(entries_.end(), entries_, it);
    it->used = frame;
    // Seen again within one frame, in another damaged rectangle: no sign yet that it stays.
    const bool made = it->raster || it->tiles;
    if (!made && it->seen == frame) return false;
    if (!made) {
        // After a failure the entry stays without pixels, and the next frame tries again.
        if (!make(*it, shape, width, height)) return false;
        bytes_ += it->bytes();
    }
    if (it->tiles) {
        it->tiles->paint(cr, int(ox), int(oy), 1);
        evict();
        return true;
    }
    cairo_surface_t* raster = it->raster.get();
    cairo_save(cr);
    // ox and oy are whole device pixels, so without the matrix a raster pixel lands on exactly one
    // device pixel and nothing is resampled.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, raster, ox, oy);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    evict();
    return true;
}

bool ShapeCache::make(Entry& entry, const Shape& shape, int width, int height) {
    const Key& key = entry.key;
    const auto draw = [&](cairo_t* cr) {
        // The same outline at the same place within the pixel as drawn directly, so the
        // copy matches it pixel for pixel.
        cairo_translate(cr, key.phaseX, key.phaseY);
        cairo_scale(cr, key.scaleX, key.scaleY);
        cairo_translate(cr, -shape.box.x0, -shape.box.y0);
        const stage::Path path = shape.radius > 0 ? stage::Path::roundedRect(shape.box, shape.radius)
                                                  : stage::Path::rect(shape.box);
        // Both parts faded as one, as the outline is drawn: the fill never shows through the stroke.
        const bool layered = shape.fill && shape.stroke && shape.strokeWidth > 0 && shape.opacity < 1;
        // With a group, both parts are drawn at full strength and the opacity is applied once,
        // when the group is painted. Otherwise it goes into the alpha of the source colour.
        const double opacity = layered ? 1 : shape.opacity;
        if (layered) cairo_push_group(cr);
        if (shape.fill) {
            tracePath(cr, path);
            setSource(cr, *shape.fill, opacity);
            cairo_fill(cr);
        }
        if (shape.stroke && shape.strokeWidth > 0) {
            tracePath(cr, path);
            setSource(cr, *shape.stroke, opacity);
            cairo_set_line_width(cr, shape.strokeWidth);
            cairo_stroke(cr);
        }
        if (layered) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, shape.opacity);
        }
        return true;
    };
    if (double(width) * height >= tiledPixels) {
        auto made = TiledRaster::make(width, height, nullptr, draw);
        entry.tiles = std::move(made.raster);
        return entry.tiles != nullptr;
    }
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
        Context cr(cairo_create(s.get()));
        draw(cr.get());
    }
    cairo_surface_flush(s.get());
    entry.raster = std::move(s);
    return true;
}

std::size_t ShapeCache::Entry::bytes() const { return tiles ? tiles->bytes() : bytesOf(raster.get()); }

void ShapeCache::evict() {
    while (entries_.size() > maxEntries || bytes_ > maxBytes) {
        bytes_ -= entries_.front().bytes();
        index_.erase(entries_.front().key);
        entries_.pop_front();
    }
}

std::size_t ShapeCache::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(k.fill) * 31 ^ std::hash<std::uint64_t>{}(k.stroke);
    for (double v : {k.w, k.h, k.radius, k.strokeWidth, k.scaleX, k.scaleY, k.phaseX, k.phaseY, k.opacity})
        h = h * 1000003u ^ std::hash<double>{}(v);
    return h;
}

}  // namespace render
