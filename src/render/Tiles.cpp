/*
 * Draws a raster in horizontal bands and keeps it as square tiles, storing tiles with the same
 * pixels once. TiledRaster::make runs the caller's draw once per band, sorts each tile into clear,
 * one colour or mixed pixels, and hands the tiles that are not clear to TileMaker, which finds or
 * stores their pixels under a lock. Cairo surfaces are then laid over the stored slots, so the
 * blocks must not move after that. Painting, copying out whole and the search for the opaque area
 * all read the finished grid, slots and blocks.
 */
#include "render/Tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "render/Bands.h"
#include "stage/WorkQueue.h"

namespace render {

namespace {

constexpr int side = TiledRaster::side;
// Each slot takes the room of a full tile, also for a narrower tile at the right or bottom edge,
// so a slot's address follows from its index alone.
constexpr std::size_t slotBytes = std::size_t(side) * side * 4;
// A megabyte a block: the heap hands blocks of that size to the system when freed.
constexpr std::size_t slotsPerBlock = (std::size_t(1) << 20) / slotBytes;

// Copied out rather than cast, which keeps clear of alignment and aliasing rules. The value is
// Cairo's native-endian ARGB32 word: alpha in the top byte, colours premultiplied by it.
std::uint32_t pixel(const unsigned char* row, int x) {
    std::uint32_t p;
    std::memcpy(&p, row + std::ptrdiff_t(x) * 4, 4);
    return p;
}

}  // namespace

// Blocks and band buffers come from malloc, and a block may pass through realloc, so they must go
// back through free and not delete.
void TiledRaster::Free::operator()(unsigned char* p) const { std::free(p); }

// The tiles of the bands drawn so far, shared by the threads drawing them.
struct TileMaker {
    TileMaker(TiledRaster& r, std::size_t tiles) : out(r), totalTiles(tiles) {}
    TiledRaster& out;
    std::size_t totalTiles;
    std::mutex mutex;
    // A multimap, since different tiles may share a hash; the hash only narrows the search and the
    // bytes decide.
    std::unordered_multimap<std::uint64_t, std::uint32_t> byHash;
    std::size_t used = 0;  // slots filled

    // Slots are numbered on through the blocks: index slotsPerBlock + 3 is the fourth slot of the
    // second block. That block must already exist.
    unsigned char* slot(std::uint32_t i) {
        return out.blocks_[i / slotsPerBlock].get() + (i % slotsPerBlock) * slotBytes;
    }

    // Under the lock: the slot holding these pixels, stored now if they are new.
    std::uint32_t store(const unsigned char* src, int stride, int w, int h, std::uint64_t hash, bool opaque) {
        // Rows are packed in a slot at the tile's own width, without the padding of the source
        // stride; each reader of a slot has to step by width * 4.
        const std::size_t rowBytes = std::size_t(w) * 4;
        // The size is compared first, because the row length used for the bytes is only right for
        // a slot of the same width.
        const auto same = [&](std::uint32_t i) {
            const TiledRaster::Slot& s = out.slots_[i];
            if (s.width != w || s.height != h) return false;
            const unsigned char* kept = slot(i);
            for (int y = 0; y < h; ++y)
                if (std::memcmp(kept + y * rowBytes, src + std::ptrdiff_t(y) * stride, rowBytes) != 0)
                    return false;
            return true;
        };
        for (auto [it, end] = byHash.equal_range(hash); it != end; ++it)
            if (same(it->second)) return it->second;
        const auto i = std::uint32_t(used++);
        // Indices rise by one, so a block is added just when the first slot beyond the last block
        // is asked for.
        if (i / slotsPerBlock == out.blocks_.size()) {
            // A small raster's one block is only as large as its tiles.
            const std::size_t bytes = std::min(slotsPerBlock, totalTiles) * slotBytes;
            auto* p = static_cast<unsigned char*>(std::malloc(bytes));
            if (!p) throw std::bad_alloc();
            out.blocks_.emplace_back(p);
            out.blockBytes_ += bytes;
        }
        unsigned char* dst = slot(i);
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * rowBytes, src + std::ptrdiff_t(y) * stride, rowBytes);
        // The entry pushed here must land at index i, since slots_ and the block memory are looked
        // up by the same number.
        out.slots_.push_back({w, h, opaque});
        byHash.emplace(hash, i);
        return i;
    }
};

TiledRaster::~TiledRaster() = default;

// The raster is handed over only when every band was drawn in full and Cairo reported no error;
// otherwise made carries the status and drawn flag with no raster. The draw callback may run on
// several threads at once, each time with its own context, and has to paint the whole picture for
// each band.
TiledRaster::Made TiledRaster::make(int width, int height, stage::WorkQueue* work,
                                    const std::function<bool(cairo_t*)>& draw) {
    Made made;
    if (width <= 0 || height <= 0) {
        made.status = CAIRO_STATUS_INVALID_SIZE;
        return made;
    }
    std::unique_ptr<TiledRaster> r(new TiledRaster);
    r->width_ = width;
    r->height_ = height;
    // Rounded up, so a part tile at the edge gets its own column: a width of side + 1 gives two
    // columns, the second one pixel wide.
    r->columns_ = (width + side - 1) / side;
    r->rows_ = (height + side - 1) / side;
    r->grid_.resize(std::size_t(r->columns_) * std::size_t(r->rows_));
    TileMaker maker(*r, r->grid_.size());
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // A band's buffer is used again by the next band drawn on its thread: at most one a thread.
    std::vector<std::unique_ptr<unsigned char, Free>> spare;
    const auto band = [&](std::size_t b) {
        // The last band may be lower than side: with a height of 2 * side + 5, band 2 starts at 2
        // * side and has 5 rows.
        const int y0 = int(b) * side, h = std::min(side, height - y0);
        std::unique_ptr<unsigned char, Free> buffer;
        {
            const std::lock_guard lock(maker.mutex);
            if (!spare.empty()) {
                buffer = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!buffer) {
            // Sized for a full band even when this one is lower, so that any later band can take
            // the buffer over.
            buffer.reset(static_cast<unsigned char*>(std::malloc(std::size_t(stride) * side)));
            if (!buffer) throw std::bad_alloc();
        }
        unsigned char* data = buffer.get();
        bool drawn = true;
        cairo_status_t status = CAIRO_STATUS_SUCCESS;
        {
            Surface rows(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, h, stride));
            Context cr(cairo_create(rows.get()));
            // Cleared by Cairo, which then knows it is: its first paint over a clear target
            // rounds as in a raster it made itself.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr.get());
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
            // Moves the picture up so that row y0 falls on the buffer's first row; the caller
            // draws in coordinates of the whole raster and the surface cuts off the rest.
            cairo_translate(cr.get(), 0, -y0);
            drawn = draw(cr.get());
            // Read before the context is released. The flush then makes sure all drawing has
            // reached the buffer before its pixels are read directly below.
            status = cairo_status(cr.get());
            cr.reset();
            cairo_surface_flush(rows.get());
            if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(rows.get());
        }
        // Each tile of the band: what it is and its hash, before the lock.
        struct Seen {
            bool clear, solid, opaque;
            std::uint32_t first;
            std::uint64_t hash;
        };
        std::vector<Seen> seen(std::size_t(r->columns_));
        for (int c = 0; c < r->columns_; ++c) {
            const int x0 = c * side, w = std::min(side, width - x0);
            const std::uint32_t first = pixel(data, x0);
            // differ stays 0 only if every pixel equals the first, and alpha keeps all its eight
            // bits only if every pixel has alpha 255. One pixel 0x80000000 among opaque ones
            // leaves 0x80000000, so the tile is not opaque.
            std::uint32_t differ = 0, alpha = 0xff000000u;
            // The tile's size goes into the seed, so tiles of one colour but different sizes start
            // from different values.
            std::uint64_t hash = 0xcbf29ce484222325ull ^ (std::uint64_t(w) << 32 | std::uint64_t(h));
            for (int y = 0; y < h; ++y) {
                const unsigned char* row = data + std::ptrdiff_t(y) * stride;
                for (int x = x0; x < x0 + w; ++x) {
                    const std::uint32_t p = pixel(row, x);
                    differ |= p ^ first;
                    alpha &= p;
                    hash = (hash ^ p) * 0x100000001b3ull;
                }
            }
            seen[std::size_t(c)] = {differ == 0 && first == 0, differ == 0, alpha == 0xff000000u, first,
                                    hash};
        }
        // Drawing and hashing are done by now, so threads wait for each other only while tiles are
        // compared and copied. The same lock guards the spare buffers and the result in made.
        const std::lock_guard lock(maker.mutex);
        for (int c = 0; c < r->columns_; ++c) {
            const Seen& s = seen[std::size_t(c)];
            Tile& t = r->grid_[std::size_t(b) * std::size_t(r->columns_) + std::size_t(c)];
            if (s.clear) continue;
            const int x0 = c * side, w = std::min(side, width - x0);
            // A tile of one colour gets a slot too: it is painted from there when it is
            // translucent or the paint has an opacity, and copied from there by whole().
            t.kind = s.solid ? Kind::Solid : Kind::Pixels;
            t.opaque = s.opaque;
            t.colour = s.first;
            t.slot = maker.store(data + std::ptrdiff_t(x0) * 4, stride, w, h, s.hash, s.opaque);
        }
        spare.push_back(std::move(buffer));
        made.drawn = made.drawn && drawn;
        // The first error is kept; later bands do not overwrite it.
        if (made.status == CAIRO_STATUS_SUCCESS) made.status = status;
    };
    const auto bands = std::size_t(r->rows_);
    // Without a queue, for a small raster or for a single band, the bands run in order on this
    // thread. The steps after this need every band finished.
    if (work && double(width) * height >= bandedPixels && bands > 1)
        work->forEach(bands, band);
    else
        for (std::size_t b = 0; b < bands; ++b) band(b);
    if (!made.drawn || made.status != CAIRO_STATUS_SUCCESS) return made;
    // The last block keeps only the slots it filled.
    if (const std::size_t inLast = maker.used % slotsPerBlock; inLast != 0 && !r->blocks_.empty()) {
        const std::size_t was = std::min(slotsPerBlock, maker.totalTiles) * slotBytes;
        // Has to come before the surfaces are made, as realloc may move the block they would point
        // into. If it fails, the old block stays valid and simply keeps its larger size.
        if (auto* p =
                static_cast<unsigned char*>(std::realloc(r->blocks_.back().get(), inLast * slotBytes))) {
            (void)r->blocks_.back().release();
            r->blocks_.back().reset(p);
            r->blockBytes_ -= was - inLast * slotBytes;
        }
    }
    // surfaces_ runs parallel to slots_, one surface per slot. Each uses the slot's memory without
    // copying it; an opaque tile is declared RGB24, which tells Cairo there is no alpha to blend.
    r->surfaces_.reserve(r->slots_.size());
    for (std::uint32_t i = 0; i < r->slots_.size(); ++i) {
        const Slot& s = r->slots_[i];
        Surface surface(cairo_image_surface_create_for_data(
            maker.slot(i), s.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, s.width, s.height,
            s.width * 4));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            made.status = cairo_surface_status(surface.get());
            return made;
        }
        r->surfaces_.push_back(std::move(surface));
    }
    made.raster = std::move(r);
    return made;
}

std::size_t TiledRaster::bytes() const {
    return blockBytes_ + grid_.size() * sizeof(Tile) + slots_.size() * sizeof(Slot);
}

const unsigned char* TiledRaster::slotData(std::uint32_t slot) const {
    return blocks_[slot / slotsPerBlock].get() + (slot % slotsPerBlock) * slotBytes;
}

// Takes x and y as device pixels, because the caller's matrix is set aside for the call. The
// result counts tiles by how they were treated: skipped, filled or copied.
TiledRaster::Painted TiledRaster::paint(cairo_t* cr, int x, int y, double opacity) const {
    Painted painted;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    // Only tiles touched by the clip are visited. A clip from x + 1.5 * side to x + 2.5 * side
    // gives c0 = 1 and c1 = 3, so columns 1 and 2.
    const int c0 = std::clamp(int(std::floor((cx0 - x) / side)), 0, columns_);
    const int c1 = std::clamp(int(std::ceil((cx1 - x) / side)), 0, columns_);
    const int r0 = std::clamp(int(std::floor((cy0 - y) / side)), 0, rows_);
    const int r1 = std::clamp(int(std::ceil((cy1 - y) / side)), 0, rows_);
    // Painting over, a clear tile changes nothing; replacing, it clears what lies there.
    const bool over = cairo_get_operator(cr) == CAIRO_OPERATOR_OVER;
    const bool whole = opacity >= 1;
    for (int row = r0; row < r1; ++row) {
        const int ty = y + row * side, th = std::min(side, height_ - row * side);
        for (int c = c0; c < c1;) {
            const Tile& t = at(c, row);
            // A run of one colour is one fill, a run left out one count; tiles of pixels go one
            // by one, since a pattern repeated is composited a row at a time.
            const bool filled = t.kind == Kind::Solid && t.opaque && whole;
            int end = c + 1;
            if (t.kind == Kind::Clear || filled)
                while (end < c1 && at(end, row).kind == t.kind && at(end, row).slot == t.slot) ++end;
            const int n = end - c;
            // A run of clear tiles can reach the narrower edge column, so its width is cut at the
            // raster's own. This must be worked out before c moves on to the end of the run.
            const int tx = x + c * side, tw = std::min(side * n, width_ - c * side);
            c = end;
            if (t.kind == Kind::Clear && over) {
                painted.skipped += n;
                continue;
            }
            cairo_rectangle(cr, tx, ty, tw, th);
            if (t.kind == Kind::Clear || filled) {
                const std::uint32_t p = t.kind == Kind::Clear ? 0 : t.colour;
                // Only opaque colours get here, for which premultiplied and plain values are the
                // same: 0xff336699 gives 0.2, 0.4 and 0.6.
                cairo_set_source_rgba(cr, (p >> 16 & 0xff) / 255.0, (p >> 8 & 0xff) / 255.0,
                                      (p & 0xff) / 255.0, t.kind == Kind::Clear ? 0 : 1);
                cairo_fill(cr);
                painted.filled += n;
                continue;
            }
            cairo_set_source_surface(cr, surfaces_[t.slot].get(), tx, ty);
            cairo_pattern_t* source = cairo_get_source(cr);
            cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
            if (whole) {
                cairo_fill(cr);
            } else {
                // The opacity call paints everything within the clip, so the clip is narrowed to
                // this tile and the restore widens it again for the next.
                cairo_save(cr);
                cairo_clip(cr);
                cairo_paint_with_alpha(cr, opacity);
                cairo_restore(cr);
            }
            painted.copied += n;
        }
    }
    // The path is not part of what cairo_save keeps, so the caller gets the context back with an
    // empty one.
    cairo_new_path(cr);
    cairo_restore(cr);
    return painted;
}

Surface TiledRaster::whole() const {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int row = 0; row < rows_; ++row)
        for (int c = 0; c < columns_; ++c) {
            const Tile& t = at(c, row);
            // A new image surface starts out transparent, so clear tiles need no writing.
            if (t.kind == Kind::Clear) continue;
            const Slot& slot = slots_[t.slot];
            const unsigned char* src = slotData(t.slot);
            for (int y = 0; y < slot.height; ++y)
                std::memcpy(data + std::ptrdiff_t(row * side + y) * stride + std::ptrdiff_t(c * side) * 4,
                            src + std::ptrdiff_t(y) * slot.width * 4, std::size_t(slot.width) * 4);
        }
    // The pixels were written behind Cairo's back, and it must be told before it uses the surface.
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Counts the pixels of row y from x0 up to but not including x1 that are not fully opaque. The
// range must lie within the raster. Opaque tiles add nothing, and other tiles of one colour add
// their whole overlap without a look at the pixels.
int TiledRaster::clearInRow(int y, int x0, int x1) const {
    const int row = y / side, ty = y % side;
    int n = 0;
    for (int c = x0 / side; c * side < x1; ++c) {
        const int a = std::max(x0, c * side), b = std::min(x1, std::min(width_, (c + 1) * side));
        const Tile& t = at(c, row);
        if (t.opaque) continue;
        if (t.kind != Kind::Pixels) {
            n += b - a;
            continue;
        }
        // The slot's row begins at the tile's left edge, hence x - c * side below.
        const unsigned char* line = slotData(t.slot) + std::ptrdiff_t(ty) * slots_[t.slot].width * 4;
        for (int x = a; x < b; ++x) n += (pixel(line, x - c * side) >> 24) != 0xff;
    }
    return n;
}

int TiledRaster::clearInColumn(int x, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += clearInRow(y, x, x + 1);
    return n;
}

// Worked out on the first call from the two counting methods and kept for later ones.
std::optional<PixelBox> TiledRaster::opaqueArea() const {
    if (!opaque_)
        opaque_ = peelOpaqueArea(
            width_, height_, [this](int y, int x0, int x1) { return clearInRow(y, x0, x1); },
            [this](int x, int y0, int y1) { return clearInColumn(x, y0, y1); });
    return *opaque_;
}

}  // namespace render
