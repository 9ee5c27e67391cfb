#pragma once
// Page files read and rasterised off the main thread, for loaders: the file's
// declared size is checked before it is parsed, and the picture is drawn once at
// the size it will be shown at, so that showing it costs one image blit.

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <stop_token>

#include "render/CairoHandles.h"
#include "stage/Canvas.h"
#include "stage/ContentLoader.h"
#include "stage/Result.h"

namespace render {

// A rasterised picture the Cairo canvas can paint.
class RasterImage : public stage::Image {
public:
    explicit RasterImage(Surface surface) : surface_(std::move(surface)) {}
    int pixelWidth() const override { return cairo_image_surface_get_width(surface_.get()); }
    int pixelHeight() const override { return cairo_image_surface_get_height(surface_.get()); }
    cairo_surface_t* surface() const { return surface_.get(); }
    // The picture at `w` x `h` pixels: a copy made once per size shown and kept
    // (one at a time), so that a reduced page costs a blit rather than a filter on
    // every frame. Main thread only.
    cairo_surface_t* at(int w, int h) const;

private:
    Surface surface_;
    mutable Surface scaled_;
    mutable int scaledW_ = 0, scaledH_ = 0;
};

struct PageLimits {
    std::uintmax_t maxFileBytes = 32u << 20;
    double maxSide = 20000;   // declared width or height, in the file's units
    int maxPixelSide = 8192;  // largest raster side
};

// Reads the SVG page at `file` and rasterises it to fit `pixelWidth` x `pixelHeight`
// (its own size where 0), keeping its proportions. Errors name the file.
stage::Result<std::shared_ptr<RasterImage>> rasterisePage(const std::filesystem::path& file, int pixelWidth,
                                                          int pixelHeight, std::stop_token stop = {},
                                                          const PageLimits& limits = {});

// Whether a page file looks whole without parsing it: there, within the limits, an
// SVG with a sane declared size, and not cut short. Errors name the file.
stage::Result<bool> checkPageFile(const std::filesystem::path& file, const PageLimits& limits = {});

// A page's preview: a PNG of its picture at one size. Its header's dimensions are
// checked before it is decoded. Errors name the file.
stage::Result<std::shared_ptr<RasterImage>> readPreview(const std::filesystem::path& file,
                                                        const PageLimits& limits = {});

// The declared size of an SVG file from its opening tag, read without parsing the
// document; nullopt when the tag gives none.
std::optional<stage::Point> declaredSvgSize(std::string_view head);

// A loaded page: shown as a picture fitted, centred, into the loader's box.
std::unique_ptr<stage::LoadedContent> pageContent(std::shared_ptr<RasterImage> image);

}  // namespace render
