#pragma once
// Page files read and rasterised off the main thread, for loaders: the file's
// declared size is checked before it is parsed, and the picture is drawn once at
// the size it will be shown at, so that showing it costs one image blit.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "render/CairoHandles.h"
#include "stage/Canvas.h"
#include "stage/ContentLoader.h"
#include "stage/Result.h"

namespace stage {
class WorkQueue;
}

namespace render {

// A rasterised picture the Cairo canvas can paint, with its successive halvings
// (made where it is made, off the main thread), so that any smaller size is drawn
// from a copy less than twice as large as itself.
enum class Halvings { Made, None };

class RasterImage : public stage::Image {
public:
    // With Halvings::None the picture is drawn from itself at every size.
    explicit RasterImage(Surface surface, Halvings halvings = Halvings::Made);
    int pixelWidth() const override { return cairo_image_surface_get_width(surface()); }
    int pixelHeight() const override { return cairo_image_surface_get_height(surface()); }
    stage::Point sourceSize() const override { return source_ ? *source_ : stage::Image::sourceSize(); }
    // What it was drawn from, in that picture's units; its pixel size until told.
    void setSourceSize(stage::Point size) { source_ = size; }
    cairo_surface_t* surface() const { return levels_.front().get(); }
    // The smallest of the picture and its halvings with at least `w` x `h` pixels.
    cairo_surface_t* levelFor(int w, int h) const;
    // The picture at exactly `w` x `h` pixels once that size has been asked for in two
    // frames in a row (a page at rest, not one growing through an effect), kept one
    // size at a time; null until then. Main thread only. With `work` the copy is made on
    // a worker: null in that frame too, and the next frame that asks takes it, waiting
    // only while a worker is still on it (one not yet begun is made here instead).
    // `madeHere` hears whether this call made the copy itself.
    cairo_surface_t* at(int w, int h, std::uint64_t frame, stage::WorkQueue* work = nullptr,
                        bool* madeHere = nullptr) const;
    // What a paint at `w` x `h` surely copies from, asking nothing of at(): its copy at
    // that size, or a halving of exactly that size; null when it cannot tell.
    cairo_surface_t* heldAt(int w, int h) const;
    // Its copy at a shown size goes, freed on `work`; it is made again once shown again.
    void putAway(stage::WorkQueue* work) const override;
    // Bytes of pixels it holds: the picture, its halvings and its copy.
    std::size_t bytes() const;

private:
    struct Copy;  // a copy at one size, shared with the worker making it
    std::vector<Surface> levels_;
    std::optional<stage::Point> source_;
    mutable std::shared_ptr<Copy> making_;
    mutable Surface scaled_;
    mutable int scaledW_ = 0, scaledH_ = 0;
    mutable int askedW_ = 0, askedH_ = 0;
    mutable std::uint64_t askedFrame_ = 0;
};

struct PageLimits {
    std::uintmax_t maxFileBytes = 32u << 20;
    double maxSide = 20000;       // declared width or height, in the file's units
    int maxPixelSide = 8192;      // largest raster side
    int maxPartPageSide = 32768;  // largest side of a page that parts are cut from, in pixels
};

// Reads the SVG page at `file` and rasterises it to fit `pixelWidth` x `pixelHeight`
// (its own size where 0), keeping its proportions. Errors name the file.
stage::Result<std::shared_ptr<RasterImage>> rasterisePage(const std::filesystem::path& file, int pixelWidth,
                                                          int pixelHeight, const std::stop_token& stop = {},
                                                          const PageLimits& limits = {},
                                                          Halvings halvings = Halvings::Made);

// Whether a page file looks whole without parsing it: there, within the limits, an
// SVG with a sane declared size, and not cut short. Errors name the file.
// Its declared size, in the file's units.
stage::Result<stage::Point> checkPageFile(const std::filesystem::path& file, const PageLimits& limits = {});

// A page's preview: a PNG of its picture at one size. Its header's dimensions are
// checked before it is decoded. Errors name the file.
stage::Result<std::shared_ptr<RasterImage>> readPreview(const std::filesystem::path& file,
                                                        const PageLimits& limits = {});

// The declared size of an SVG file from its opening tag, read without parsing the
// document; nullopt when the tag gives none.
std::optional<stage::Point> declaredSvgSize(std::string_view head);

// A page drawn at one pixel width and kept as Cairo's record of what it draws, on
// paper: painted at that width it replays only what falls inside the clip, and holds no
// pixels of its own. Safe to paint from several threads (one replay at a time).
struct PageDrawing;
class PageRecording : public stage::Image {
public:
    explicit PageRecording(std::shared_ptr<const PageDrawing> drawing);
    ~PageRecording() override;
    int pixelWidth() const override;
    int pixelHeight() const override;
    stage::Point sourceSize() const override;
    // Paints the page opaque, its top left at the user origin, one pixel of it a unit,
    // within `cr`'s clip and with `cr`'s operator.
    void replay(cairo_t* cr) const;

private:
    std::shared_ptr<const PageDrawing> drawing_;
};

// Pages read large (the reading view): each page is read and drawn once per pixel width
// into Cairo's list of what it draws, shared while any loader holds it.
// Safe to call from several worker threads at once.
class PageRecordings {
public:
    PageRecordings();
    ~PageRecordings();
    // The page at `file` drawn `pixelWidth` pixels wide, as a PageRecording for a loader.
    // Errors name the file.
    stage::Result<std::unique_ptr<stage::LoadedContent>> recording(const std::filesystem::path& file,
                                                                   int pixelWidth,
                                                                   const std::stop_token& stop = {},
                                                                   const PageLimits& limits = {});

private:
    std::mutex mutex_;
    // By file, size, time and width; the entries own nothing.
    std::map<std::string, std::weak_ptr<PageDrawing>> drawn_;
};

// A loaded page: shown as a picture fitted, centred, into the loader's box. `notice`:
// what went wrong on the way without stopping the load, told when it arrives.
std::unique_ptr<stage::LoadedContent> pageContent(std::shared_ptr<RasterImage> image,
                                                  std::string notice = {});

}  // namespace render
