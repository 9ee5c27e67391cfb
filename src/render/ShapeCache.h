#pragma once
// Rounded shapes kept as rasters. Cairo fills and strokes a curved outline by
// scan-converting it anew every frame, which costs the textbook's chrome more than
// all its pictures; a still shape is drawn once and then copied.

#include <cairo.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "render/CairoHandles.h"
#include "render/Tiles.h"
#include "stage/Canvas.h"

namespace render {

// Cairo's path of `path`, replacing the current one.
void tracePath(cairo_t* cr, const stage::Path& path);

class ShapeCache {
public:
    struct Shape {
        stage::Rect box;
        double radius = 0;
        std::optional<stage::Color> fill, stroke;
        double strokeWidth = 0;
        double opacity = 1;
    };
    // Paints `shape` from its raster and says true, or says false and leaves it to be
    // drawn directly: a shape not yet seen at its size and place on the device in an
    // earlier frame than `frame` (a moving or growing one never is), or one the cache
    // cannot serve.
    bool paint(cairo_t* cr, const Shape& shape, std::uint64_t frame);
    // Marks the raster `paint` would copy `shape` from as in use in `frame`, drawing nothing.
    void touch(cairo_t* cr, const Shape& shape, std::uint64_t frame);
    // Drops every shape neither painted nor touched in frame `since` or later.
    void dropUnusedSince(std::uint64_t since);
    std::size_t bytes() const { return bytes_; }

private:
    struct Key {
        double w, h, radius, strokeWidth, scaleX, scaleY, phaseX, phaseY, opacity;
        std::uint64_t fill, stroke;  // colour and presence
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Entry {
        Key key;
        Surface raster;                      // null until seen in a second frame
        std::unique_ptr<TiledRaster> tiles;  // in its place, for a large shape
        std::uint64_t seen = 0;              // the frame it was first seen in
        std::uint64_t used = 0;              // the last frame it was painted or touched in
        std::size_t bytes() const;
    };
    // Where `shape` lands on the device, as `paint` keys and places its raster.
    struct Placed {
        Key key;
        double ox, oy;
        int width, height;
    };
    static std::optional<Placed> place(cairo_t* cr, const Shape& shape);
    // Makes the entry's raster, whole or in tiles; false when it cannot.
    static bool make(Entry& entry, const Shape& shape, int width, int height);
    void evict();

    // Least recently used first, found by hash: a growing shape leaves a key a frame.
    using Entries = std::list<Entry>;
    Entries entries_;
    std::unordered_map<Key, Entries::iterator, KeyHash> index_;
    std::size_t bytes_ = 0;
};

}  // namespace render
