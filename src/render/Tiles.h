#pragma once
// A large raster kept as a grid of square tiles, each stored once however often it
// recurs: a flat colour or a vertical gradient repeats the same tile along its rows, so
// a full-screen background holds a few tiles of pixels, not its whole area. A tile of one
// colour is painted as a fill and a fully transparent one is not painted at all. Painted
// on whole device pixels only, it gives the pixels of the raster it was cut from.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "render/Blit.h"
#include "render/CairoHandles.h"

namespace stage {
class WorkQueue;
}

namespace render {

class TiledRaster {
public:
    // Device pixels a side of a tile.
    static constexpr int side = 128;

    struct Made {
        std::unique_ptr<TiledRaster> raster;  // null when a band did not draw or Cairo failed
        bool drawn = true;                    // false when a band's `draw` said so
        cairo_status_t status = CAIRO_STATUS_SUCCESS;
    };
    // Draws a `width` x `height` raster a row of tiles at a time, never whole: `draw`
    // paints in the raster's device pixels and, with `work`, runs on several threads at
    // once (with null, here alone).
    static Made make(int width, int height, stage::WorkQueue* work,
                     const std::function<bool(cairo_t*)>& draw);

    ~TiledRaster();
    TiledRaster(const TiledRaster&) = delete;
    TiledRaster& operator=(const TiledRaster&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes held: the tiles' pixels and the grid.
    std::size_t bytes() const;
    // Tiles held as pixels (each distinct one once), and tiles in the grid.
    std::size_t storedTiles() const { return surfaces_.size(); }
    std::size_t gridTiles() const { return grid_.size(); }

    // Paints the raster with its top left at device pixel (`x`, `y`), with the context's
    // operator and clip, faded by `opacity`. Only the tiles the clip meets are painted.
    // Returns how many tiles were painted from pixels, filled and left out.
    struct Painted {
        int copied = 0, filled = 0, skipped = 0;
    };
    Painted paint(cairo_t* cr, int x, int y, double opacity) const;
    // The same pixels as one image surface, for a paint that is not on whole pixels.
    Surface whole() const;
    // As render::opaqueArea for the whole raster.
    std::optional<PixelBox> opaqueArea() const;

private:
    TiledRaster() = default;
    enum class Kind : std::uint8_t { Clear, Solid, Pixels };
    struct Tile {
        Kind kind = Kind::Clear;
        bool opaque = false;
        std::uint32_t colour = 0;  // premultiplied ARGB, of a Solid tile
        std::uint32_t slot = 0;    // its pixels, but for a Clear tile
    };
    const Tile& at(int column, int row) const {
        return grid_[std::size_t(row) * std::size_t(columns_) + column];
    }
    const unsigned char* slotData(std::uint32_t slot) const;
    int clearInRow(int y, int x0, int x1) const;
    int clearInColumn(int x, int y0, int y1) const;

    int width_ = 0, height_ = 0, columns_ = 0, rows_ = 0;
    std::vector<Tile> grid_;
    // Distinct tiles' pixels, `side` x `side` slots in blocks of a megabyte, each its own
    // mapping, so a raster let go goes back to the system whole.
    struct Free {
        void operator()(unsigned char* p) const;
    };
    std::vector<std::unique_ptr<unsigned char, Free>> blocks_;
    std::size_t blockBytes_ = 0;  // of them all
    struct Slot {
        int width, height;
        bool opaque;
    };
    std::vector<Slot> slots_;
    std::vector<Surface> surfaces_;  // one per slot, over the blocks
    mutable std::optional<std::optional<PixelBox>> opaque_;
    friend struct TileMaker;
};

}  // namespace render
