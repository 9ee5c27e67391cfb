#pragma once
// Draws a stage into pixels at the window's size, crisp at every scale, or into a
// vector SVG file. What the front ends draw with; they also read pages through
// PageImage.h (the content files) and make sheets through ContactSheet.h (the gallery).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/DrawCounts.h"
#include "render/Frame.h"
#include "stage/Result.h"
#include "stage/Services.h"
#include "stage/Stage.h"

namespace render {

class Renderer {
public:
    // Artwork is read from `artDir`; broken files and fonts are reported to `diagnostics`,
    // which must outlive the renderer.
    Renderer(std::filesystem::path artDir, double designWidth, double designHeight,
             stage::Diagnostics& diagnostics);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Large artwork is rasterised on `work`'s free workers too (null: on the drawing thread alone).
    void setWork(stage::WorkQueue* work);
    // Draws into the renderer's own frame of this size (a frame lent by drawInto of
    // another size is given back).
    void resize(int pixelWidth, int pixelHeight);
    // Draws from now on straight into `pixels` (premultiplied ARGB32, native-endian,
    // `stride` bytes a row, e.g. a window's own surface), which then holds the kept
    // frame and must stay valid until the next drawInto or resize; the next render draws
    // it whole. Null: back to a frame of the renderer's own.
    void drawInto(unsigned char* pixels, int pixelWidth, int pixelHeight, int stride);

    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // Redraws what `damage` covers onto the frame kept from the last call (the whole
    // frame after a resize, on the first call, or when the damage is full) and
    // returns the pixel rectangles that changed.
    std::span<const PixelRect> render(const stage::Stage& stage, const stage::Stage::Damage& damage);
    // The whole frame.
    void render(const stage::Stage& stage) { render(stage, stage::Stage::Damage{true, {}}); }
    // True when the last frame drew a picture from a stand-in (a page's nearest halving,
    // while its size may still change): the next render, even without damage, draws
    // those places again, exact once the size has held.
    bool owesFrame() const;
    // Lets go of the rasters kept for what no longer shows (a screen left, the sizes an
    // animation passed through), keeping those of all that `stage` shows now. Rasters
    // are also bounded by bytes: `rasterLimit()`, which grows with the frame.
    void release(const stage::Stage& stage);
    // Bytes of the artwork's rasters kept for later frames, and their bound.
    std::size_t rasterBytes() const;
    std::size_t rasterLimit() const;
    // Bytes of the rounded shapes' rasters kept.
    std::size_t shapeBytes() const;
    const Fit& fit() const { return fit_; }
    // Everything drawn since the renderer was made.
    const DrawCounts& counts() const;
    // Pixel position to design coordinates (may fall outside the design space).
    stage::Point toDesign(double px, double py) const { return fit_.toDesign(px, py); }
    double scale() const { return fit_.scale; }
    int width() const { return fit_.width; }
    int height() const { return fit_.height; }
    // Premultiplied ARGB32, native-endian, `stride()` bytes per row; null before the first render.
    const unsigned char* pixels() const;
    int stride() const;

    // Each fails with a message naming the file.
    stage::Result<void> writePng(const std::string& path) const;
    // The whole frame of `stage` drawn for a shot and written as PNG, a band of rows at a
    // time into pages handed back once written: no whole frame is held for it (32 MiB at
    // 3840x2160), and the kept frame is drawn whole by the next render. The same pixels
    // and the same file as a whole render and `writePng(path)`.
    stage::Result<void> writePng(const stage::Stage& stage, const std::string& path);
    // The whole design space as vector graphics (text as outlines, artwork as paths),
    // `designWidth` x `designHeight` units, for zoomable pages.
    stage::Result<void> writeSvg(const stage::Stage& stage, const std::string& path);

private:
    void setFit(const Fit& fit);
    // Moves the kept pixels `shift` says moved, and hands `redraw` (device pixels) what
    // they uncovered, or the whole clip where they cannot be moved as they are.
    void shiftKept(const stage::Stage::Damage::Shift& shift,
                   const std::function<void(const stage::Rect&)>& redraw, std::optional<PixelRect>& moved);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool whole_ = true;  // the kept frame is stale: the next render draws it all
    std::vector<PixelRect> changed_;
    double designW_, designH_;
    Fit fit_;
};

}  // namespace render
