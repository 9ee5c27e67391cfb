#pragma once
// The lesson's SVG artwork, rasterised at the resolution it is shown at and kept
// per size, so a picture costs one image blit per frame.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/Blit.h"
#include "render/CairoHandles.h"
#include "render/Tiles.h"
#include "stage/Geometry.h"
#include "stage/Services.h"

namespace render {

class Artwork {
public:
    // Broken files are reported to `diagnostics`, which must outlive the artwork.
    Artwork(std::filesystem::path dir, stage::Diagnostics& diagnostics);
    ~Artwork();
    Artwork(const Artwork&) = delete;
    Artwork& operator=(const Artwork&) = delete;

    // Paints `name` scaled into `box` under the context's current transform.
    // Unknown or broken artwork is reported once (naming the file) and draws nothing.
    void draw(cairo_t* cr, std::string_view name, const stage::Rect& box, double opacity = 1);
    // Large rasters are drawn in bands on `work`'s free workers too (null: here alone).
    void setWork(stage::WorkQueue* work) { work_ = work; }
    // The device pixels that draw() with the same arguments would paint fully opaque, as
    // a copy of a raster already made; nullopt when it cannot tell without drawing.
    std::optional<PixelBox> opaqueCover(cairo_t* cr, std::string_view name, const stage::Rect& box,
                                        double opacity);

    // Bytes of the rasters kept, and their number.
    std::size_t bytes() const { return bytes_; }
    std::size_t rasters() const { return rasters_.size(); }
    // At most `bytes` of rasters are kept, the least recently drawn going first (one is
    // always kept, however large).
    void setLimit(std::size_t bytes);
    // The renderer's count of frames, which the draws and touches that follow belong to.
    void setFrame(std::uint64_t frame) { frame_ = frame; }
    // Marks the raster that `draw` would paint `name` from as in use this frame, making
    // and drawing nothing: for what is on show but outside the region being redrawn.
    void touch(cairo_t* cr, std::string_view name, const stage::Rect& box);
    // Drops every raster, as when the scale they were made for is gone.
    void clear();
    // Drops every raster neither drawn nor touched in frame `since` or later.
    void dropUnusedSince(std::uint64_t since);

private:
    struct Document;
    struct Kept;
    Document* document(std::string_view name);
    // At `w` x `h` device pixels, turned by `turn` steps of `turnStep` radians about
    // its centre (0: upright), in a raster just large enough to hold it.
    // Null when it cannot be drawn.
    const Kept* raster(std::string_view name, Document& doc, int w, int h, int turn = 0);
    static void drawVector(cairo_t* cr, Document& doc, const stage::Rect& box, double opacity);
    // How `draw` shows `doc` in `box` under the context's transform.
    struct Placement {
        enum class Way { Nothing, TooLarge, Vector, Fixed, Raster } way = Way::Nothing;
        int w = 0, h = 0, turn = 0;  // of the raster: device pixels and steps of turn
        double devW = 0, devH = 0;   // of one too large to keep
    };
    static Placement place(cairo_t* cr, const Document& doc, const stage::Rect& box);
    void evictPast(std::size_t limit);
    void dropOldest();

    std::filesystem::path dir_;
    stage::Diagnostics& diagnostics_;
    stage::WorkQueue* work_ = nullptr;
    std::map<std::string, std::unique_ptr<Document>, std::less<>> docs_;
    std::set<std::string, std::less<>> broken_;
    // Least recently used first; bounded by bytes so animated scales cannot grow it
    // forever. Found by hash: a turning wheel alone keeps hundreds.
    struct Key {
        const Document* doc;
        int w, h, turn;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            std::size_t h = std::hash<const void*>{}(k.doc);
            for (int v : {k.w, k.h, k.turn}) h = h * 1000003u ^ std::hash<int>{}(v);
            return h;
        }
    };
    struct Kept {
        Key key;
        Surface raster;                      // a small or turned raster, whole
        std::unique_ptr<TiledRaster> tiles;  // or a large one, in tiles
        std::uint64_t used = 0;              // the last frame it was drawn or touched in
        std::size_t bytes() const;
    };
    using Rasters = std::list<Kept>;
    Rasters rasters_;
    std::unordered_map<Key, Rasters::iterator, KeyHash> index_;
    std::size_t bytes_ = 0;
    std::size_t limit_;
    std::uint64_t frame_ = 0;
};

}  // namespace render
