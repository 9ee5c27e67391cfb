#include "render/Artwork.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <pugixml.hpp>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "files/ReadFile.h"
#include "render/Bands.h"
#include "render/Blit.h"
#include "render/SvgDocument.h"

namespace render {

namespace {
constexpr std::size_t maxCacheBytes = 192u << 20;
// The steps a turned raster is kept at: fine enough that a turning picture moves
// smoothly (a wheel of 40 pixels moves its rim by a fifth of a pixel a step).
constexpr double turnStep = std::numbers::pi / 360;
// Larger pictures are drawn from the vector each frame rather than kept as a raster
// (cairo refuses images past 32,767 pixels a side, and memory runs out before that);
// past the second limit a picture is a fault in the content and not drawn at all.
constexpr double maxRasterSide = 8192;
constexpr double maxRasterArea = 4096.0 * 4096.0;
constexpr double maxDeviceSide = 1e6;
// A document that takes longer to draw is drawn once and that raster reused at every size.
constexpr double slowSeconds = 0.5;
// Failed sizes remembered per document, so a failure is not retried every frame.
constexpr std::size_t maxFailedKeys = 4096;
// Upright rasters of at least a megapixel are kept in tiles; smaller ones whole: a
// picture whose size animates makes one a frame, and cutting it up costs a pass more.
constexpr double tiledPixels = bandedPixels;

// Far past any picture of the lesson (the largest is some tens of kB).
constexpr std::uintmax_t maxFileBytes = 8u << 20;

// Every <use> is expanded as the picture is drawn, and a picture is drawn anew at each
// size: past this many copied elements a document is refused before it is drawn.
constexpr std::uint64_t maxExpandedElements = 20'000;

// The elements that expanding every <use> adds to the document, counted without
// drawing it and without recursion; the count stops past `cap`.
std::uint64_t copiedElements(const pugi::xml_document& doc, std::uint64_t cap) {
    std::vector<pugi::xml_node> nodes;
    std::unordered_map<std::string_view, std::size_t> ids;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.type() == pugi::node_element) {
            if (const char* id = n.attribute("id").value(); *id) ids.emplace(id, nodes.size());
            nodes.push_back(n);
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (n) n = n.next_sibling();
    }
    const std::uint64_t limit = nodes.size() + cap;
    std::unordered_map<const void*, std::size_t> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].internal_object(), i);
    const auto target = [&](const pugi::xml_node& n) -> std::optional<std::size_t> {
        if (std::string_view(n.name()) != "use") return std::nullopt;
        std::string_view href = n.attribute("href").value();
        if (href.empty()) href = n.attribute("xlink:href").value();
        if (!href.starts_with('#')) return std::nullopt;
        const auto it = ids.find(href.substr(1));
        return it == ids.end() ? std::nullopt : std::optional(it->second);
    };
    // Post-order over children and use targets; a reference back into its own
    // expansion counts nothing (the painter draws no such loop).
    enum State : unsigned char { Unseen, Open, Done };
    std::vector<State> state(nodes.size(), Unseen);
    std::vector<std::uint64_t> count(nodes.size(), 0);
    const auto edges = [&](std::size_t i) {
        std::vector<std::size_t> out;
        for (pugi::xml_node c = nodes[i].first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) out.push_back(index.at(c.internal_object()));
        if (auto t = target(nodes[i])) out.push_back(*t);
        return out;
    };
    std::uint64_t total = 0;
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        if (state[start] != Unseen || nodes[start].parent() != doc) continue;
        std::vector<std::pair<std::size_t, std::vector<std::size_t>>> stack;
        stack.emplace_back(start, edges(start));
        state[start] = Open;
        while (!stack.empty()) {
            auto& [i, out] = stack.back();
            if (!out.empty()) {
                const std::size_t next = out.back();
                out.pop_back();
                if (state[next] == Unseen) {
                    state[next] = Open;
                    stack.emplace_back(next, edges(next));
                }
                continue;
            }
            std::uint64_t c = 1;
            for (std::size_t e : edges(i))
                if (state[e] == Done) c = std::min(limit + 1, c + count[e]);
            count[i] = c;
            state[i] = Done;
            stack.pop_back();
        }
        total = std::min(limit + 1, total + count[start]);
    }
    return total - std::min<std::uint64_t>(total, nodes.size());
}

// Whole device pixels: a raster drawn 1:1 stays as sharp as the vector it came from.
int devicePixels(double px) { return std::max(1, int(std::lround(px))); }

std::string size(double w, double h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f×%.0f", w, h);
    return buf;
}
const cairo_user_data_key_t pixelsOwner{};

// A raster with no transparent pixel, as a surface without alpha: Cairo then copies
// it where it would blend every pixel, which makes a full-screen background cheap.
// The same pixels, seen so: a copy would hold the largest picture twice at its making.
Surface opaqueView(Surface s) {
    const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    if (stride != cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w)) return s;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x)
            if ((row[x] >> 24) != 0xff) return s;
    }
    Surface rgb(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, w, h, stride));
    if (cairo_surface_status(rgb.get()) != CAIRO_STATUS_SUCCESS) return s;
    if (cairo_surface_set_user_data(rgb.get(), &pixelsOwner, s.get(), [](void* owner) {
            cairo_surface_destroy(static_cast<cairo_surface_t*>(owner));
        }) != CAIRO_STATUS_SUCCESS)
        return s;
    (void)s.release();
    return rgb;
}

std::size_t bytesOf(cairo_surface_t* r) {
    return std::size_t(cairo_image_surface_get_stride(r)) * std::size_t(cairo_image_surface_get_height(r));
}

}  // namespace

struct Artwork::Document {
    std::optional<SvgDocument> svg;
    double width = 0, height = 0;
    Surface fixed;  // the one raster of a slow document
    bool toldLarge = false, toldFailed = false;
    bool declaredEmpty = false;                  // width and height of 0: sized from its contents
    std::set<std::tuple<int, int, int>> failed;  // sizes and turns that did not draw
};

Artwork::Artwork(std::filesystem::path dir, stage::Diagnostics& diagnostics)
    : dir_(std::move(dir)), diagnostics_(diagnostics), limit_(maxCacheBytes) {}
Artwork::~Artwork() = default;

Artwork::Document* Artwork::document(std::string_view name) {
    if (broken_.count(name)) return nullptr;
    if (auto it = docs_.find(name); it != docs_.end()) return it->second.get();
    const auto path = dir_ / (std::string(name) + ".svg");
    auto bytes = files::readFile(path, maxFileBytes, "artwork");
    if (!bytes) {
        diagnostics_.report(bytes.error() + "; it cannot be used");
        broken_.emplace(name);
        return nullptr;
    }
    if (pugi::xml_document xml; xml.load_buffer(bytes->data(), bytes->size())) {
        if (copiedElements(xml, maxExpandedElements) > maxExpandedElements) {
            diagnostics_.report("artwork " + files::utf8(path) +
                                " cannot be used: its <use> elements copy in more than " +
                                std::to_string(maxExpandedElements) + " elements");
            broken_.emplace(name);
            return nullptr;
        }
    }
    auto parsed = SvgDocument::parse(*bytes);
    if (!parsed) {
        diagnostics_.report("artwork " + files::utf8(path) + " cannot be used: " + parsed.error());
        broken_.emplace(name);
        return nullptr;
    }
    auto doc = std::make_unique<Document>();
    doc->svg.emplace(std::move(*parsed));
    doc->width = doc->svg->width();
    doc->height = doc->svg->height();
    if (!(doc->width > 0 && doc->height > 0)) {
        doc->declaredEmpty = true;
        const auto box = doc->svg->sizeFromContents();
        doc->width = box.w;
        doc->height = box.h;
    }
    // Absurd sizes would turn into singular or overflowing scales when drawn.
    const bool absurd = (doc->width > 0 && doc->height > 0) && !(doc->width >= 0.01 && doc->width <= 1e6 &&
                                                                 doc->height >= 0.01 && doc->height <= 1e6);
    if (!(doc->width > 0 && doc->height > 0) || absurd) {
        const std::string why =
            absurd ? "it declares an absurd size, " + size(doc->width, doc->height) : "it has no size";
        diagnostics_.report("artwork " + files::utf8(path) + " cannot be used: " + why);
        broken_.emplace(name);
        return nullptr;
    }
    if (doc->declaredEmpty)
        diagnostics_.report("artwork " + files::utf8(path) +
                            " declares a size of 0×0; it is drawn at the size of "
                            "its contents, " +
                            size(doc->width, doc->height));
    auto* raw = doc.get();
    docs_.emplace(std::string(name), std::move(doc));
    return raw;
}

const Artwork::Kept* Artwork::raster(std::string_view name, Document& doc, int w, int h, int turn) {
    const Key key{&doc, w, h, turn};
    if (auto found = index_.find(key); found != index_.end()) {
        rasters_.splice(rasters_.end(), rasters_, found->second);
        found->second->used = frame_;
        return &*found->second;
    }
    const double angle = turn * turnStep;
    const int rw =
        turn ? int(std::ceil(std::abs(w * std::cos(angle)) + std::abs(h * std::sin(angle)))) + 2 : w;
    const int rh =
        turn ? int(std::ceil(std::abs(w * std::sin(angle)) + std::abs(h * std::cos(angle)))) + 2 : h;
    if (doc.failed.count({w, h, turn})) return nullptr;
    const SvgDocument& svg = *doc.svg;
    const double docW = doc.width, docH = doc.height;
    const auto paint = [&](cairo_t* cr) {
        if (turn) {
            cairo_translate(cr, rw / 2.0, rh / 2.0);
            cairo_rotate(cr, angle);
            cairo_translate(cr, -w / 2.0, -h / 2.0);
        }
        // Stretch the document to the raster: the viewport alone would keep its aspect ratio.
        cairo_scale(cr, w / docW, h / docH);
        return svg.render(cr, 0, 0, docW, docH);
    };
    Kept kept{key, {}, {}, 0};
    const auto start = std::chrono::steady_clock::now();
    BandsDrawn made;
    // A large upright raster is kept in tiles and never made whole: the whole of a 4K
    // background would be a peak of 24 MB.
    if (!turn && double(w) * h >= tiledPixels) {
        auto tiled = TiledRaster::make(w, h, work_, paint);
        made = {tiled.drawn, tiled.status};
        kept.tiles = std::move(tiled.raster);
    } else {
        kept.raster.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rw, rh));
        made = drawInBands(kept.raster.get(), work_, paint);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string file = files::utf8(dir_ / (std::string(name) + ".svg"));
    const bool drawn = made.drawn;
    if (!drawn || made.status != CAIRO_STATUS_SUCCESS || (!kept.raster && !kept.tiles)) {
        // Only this size and turn is given up: another may draw, and the file is told once.
        if (!doc.toldFailed)
            diagnostics_.report(
                "artwork " + file + " failed to draw at " + size(w, h) + ": " +
                (drawn ? "cairo: " + std::string(cairo_status_to_string(made.status))
                       : std::string("it asks for more drawing than any picture of the lesson")));
        doc.toldFailed = true;
        if (doc.failed.size() < maxFailedKeys) doc.failed.insert({w, h, turn});
        return nullptr;
    }
    if (kept.raster) {
        cairo_surface_flush(kept.raster.get());
        kept.raster = opaqueView(std::move(kept.raster));
    }
    if (took > slowSeconds) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", took);
        diagnostics_.report("artwork " + file + " takes " + secs + " s to draw at " + size(w, h) +
                            "; that picture is reused at every size");
        doc.fixed = kept.tiles ? kept.tiles->whole() : std::move(kept.raster);
        return nullptr;
    }
    // Room first, then the new one: the peak holds the limit, not the limit and one more.
    const std::size_t bytes = kept.bytes();
    evictPast(limit_ > bytes ? limit_ - bytes : 0);
    bytes_ += bytes;
    kept.used = frame_;
    rasters_.push_back(std::move(kept));
    index_.emplace(key, std::prev(rasters_.end()));
    return &rasters_.back();
}

std::size_t Artwork::Kept::bytes() const {
    return tiles ? tiles->bytes() : raster ? bytesOf(raster.get()) : 0;
}

void Artwork::dropOldest() {
    bytes_ -= rasters_.front().bytes();
    index_.erase(rasters_.front().key);
    rasters_.pop_front();
}

void Artwork::evictPast(std::size_t limit) {
    while (bytes_ > limit && !rasters_.empty()) dropOldest();
}

void Artwork::setLimit(std::size_t bytes) {
    limit_ = bytes;
    while (bytes_ > limit_ && rasters_.size() > 1) dropOldest();
}

void Artwork::clear() {
    rasters_.clear();
    index_.clear();
    bytes_ = 0;
}

void Artwork::dropUnusedSince(std::uint64_t since) {
    for (auto it = rasters_.begin(); it != rasters_.end();) {
        if (it->used >= since) {
            ++it;
            continue;
        }
        bytes_ -= it->bytes();
        index_.erase(it->key);
        it = rasters_.erase(it);
    }
}

// Straight from the vector, clipped to its box: for vector targets, and for pictures
// too large to keep as a raster.
void Artwork::drawVector(cairo_t* cr, Document& doc, const stage::Rect& box, double opacity) {
    cairo_save(cr);
    cairo_rectangle(cr, box.x0, box.y0, box.width(), box.height());
    cairo_clip(cr);
    cairo_translate(cr, box.x0, box.y0);
    cairo_scale(cr, box.width() / doc.width, box.height() / doc.height);
    if (opacity < 1) cairo_push_group(cr);
    (void)doc.svg->render(cr, 0, 0, doc.width, doc.height);
    if (opacity < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

Artwork::Placement Artwork::place(cairo_t* cr, const Document& doc, const stage::Rect& box) {
    if (box.width() <= 0 || box.height() <= 0) return {};
    // A vector target keeps the artwork as paths, sharp at any zoom.
    if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE)
        return {Placement::Way::Vector};
    // Size on the device: the transform's scale along each axis, rotation aside.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double sx = std::hypot(m.xx, m.yx), sy = std::hypot(m.xy, m.yy);
    const double devW = box.width() * sx, devH = box.height() * sy;
    if (!(devW >= 0.5 && devH >= 0.5)) return {};  // NaN too
    if (doc.fixed) return {Placement::Way::Fixed};
    if (devW > maxRasterSide || devH > maxRasterSide || devW * devH > maxRasterArea)
        return {
            devW > maxDeviceSide || devH > maxDeviceSide ? Placement::Way::TooLarge : Placement::Way::Vector,
            0,
            0,
            0,
            devW,
            devH};
    // A picture turned a little (a rocking boat, a rolling wheel) is drawn from a
    // raster turned in its making, kept per step of turn: a plain copy on whole
    // pixels, where a turned paint would filter every pixel of it on every frame.
    const double angle = std::atan2(m.yx, m.xx);
    const bool square = std::abs(m.xx * m.xy + m.yx * m.yy) < 1e-6 * sx * sy && m.xx * m.yy - m.xy * m.yx > 0;
    const int turn = square && std::abs(angle) > 1e-4 ? int(std::lround(angle / turnStep)) : 0;
    return {Placement::Way::Raster, devicePixels(devW), devicePixels(devH), turn};
}

std::optional<PixelBox> Artwork::opaqueCover(cairo_t* cr, std::string_view name, const stage::Rect& box,
                                             double opacity) {
    const auto found = docs_.find(name);
    if (opacity < 1 || found == docs_.end()) return std::nullopt;
    const Document& doc = *found->second;
    // Only the plain copy that draw() makes of an upright raster, found without making one.
    const Placement p = place(cr, doc, box);
    cairo_surface_t* img = nullptr;
    const TiledRaster* tiles = nullptr;
    if (p.way == Placement::Way::Fixed) {
        img = doc.fixed.get();
    } else if (p.way == Placement::Way::Raster && p.turn == 0) {
        const auto kept = index_.find(Key{&doc, p.w, p.h, 0});
        if (kept == index_.end()) return std::nullopt;
        img = kept->second->raster.get();
        tiles = kept->second->tiles.get();
    }
    const auto at = tiles ? uprightPlacement(cr, tiles->width(), tiles->height(), box)
                    : img ? uprightPlacement(cr, img, box)
                          : std::nullopt;
    const auto inside = !at ? std::nullopt : tiles ? tiles->opaqueArea() : opaqueArea(img);
    if (!inside) return std::nullopt;
    return PixelBox{at->x0 + inside->x0, at->y0 + inside->y0, at->x0 + inside->x1, at->y0 + inside->y1};
}

void Artwork::touch(cairo_t* cr, std::string_view name, const stage::Rect& box) {
    const auto doc = docs_.find(name);
    if (doc == docs_.end()) return;
    const Placement p = place(cr, *doc->second, box);
    if (p.way != Placement::Way::Raster) return;
    if (const auto found = index_.find(Key{doc->second.get(), p.w, p.h, p.turn}); found != index_.end())
        found->second->used = frame_;
}

void Artwork::draw(cairo_t* cr, std::string_view name, const stage::Rect& box, double opacity) {
    Document* doc = document(name);
    if (!doc) return;
    const Placement p = place(cr, *doc, box);
    switch (p.way) {
        case Placement::Way::Nothing:
            return;
        case Placement::Way::TooLarge:
            if (!doc->toldLarge)
                diagnostics_.report("artwork " + files::utf8(dir_ / (std::string(name) + ".svg")) +
                                    " is placed at " + size(p.devW, p.devH) +
                                    " device pixels, past any screen; it is not drawn at that size");
            doc->toldLarge = true;
            return;
        case Placement::Way::Vector:
            drawVector(cr, *doc, box, opacity);
            return;
        case Placement::Way::Fixed:
            paintRaster(cr, doc->fixed.get(), box, opacity, CAIRO_FILTER_GOOD);
            return;
        case Placement::Way::Raster:
            break;
    }
    const Kept* kept = raster(name, *doc, p.w, p.h, p.turn);
    if (!kept) {
        // A slow document's one raster, made just now.
        if (doc->fixed) paintRaster(cr, doc->fixed.get(), box, opacity, CAIRO_FILTER_GOOD);
        return;
    }
    if (const TiledRaster* tiles = kept->tiles.get()) {
        if (const auto at = uprightPlacement(cr, tiles->width(), tiles->height(), box)) {
            tiles->paint(cr, at->x0, at->y0, opacity);
            return;
        }
        // Off the pixel grid (a skew, a turn too small to keep): the raster made whole for this paint.
        const Surface whole = tiles->whole();
        paintRaster(cr, whole.get(), box, opacity, CAIRO_FILTER_GOOD);
        return;
    }
    cairo_surface_t* img = kept->raster.get();
    if (p.turn) {
        double cx = box.x0 + box.width() / 2, cy = box.y0 + box.height() / 2;
        cairo_user_to_device(cr, &cx, &cy);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_source_surface(cr, img, std::round(cx - cairo_image_surface_get_width(img) / 2.0),
                                 std::round(cy - cairo_image_surface_get_height(img) / 2.0));
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr, opacity);
        cairo_restore(cr);
        return;
    }
    paintRaster(cr, img, box, opacity, CAIRO_FILTER_GOOD);
}

}  // namespace render
