#pragma once
// The reading view `reader`: the page over the whole stage, fitted to its width and
// drawn for the window's own pixels from its recorded drawing, only where it is seen
// (a scroll moves the pixels on show and draws what they uncover), scrolled by drag,
// wheel, keys and finger, stepped with the viewer's page order. It lives beside
// the holder and never touches it, so closing it leaves the viewer as it was.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "stage/Container.h"
#include "stage/ContentLoader.h"
#include "stage/Library.h"
#include "viewer/ImageTiles.h"

namespace viewer {

class ReadingView : public stage::Container {
public:
    // Its bar is made from `barClass` of `library`, which must outlive the view.
    ReadingView(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def,
                const stage::Library& library);
    ~ReadingView() override;
    // open, page, scroll [x, y], scrollRange [x, y], zoom (those four null when shut),
    // raster, rasterSize and drawings.
    void describe(stage::Facts& facts) const override;
    void onTick(std::uint64_t tick) override;
    std::optional<stage::Rect> contentBounds() const override;

    static constexpr const char* nodeClass = "readingView_20";
    static constexpr const char* barClass = "readingBar_21";
    // Says in the page's place that the page cannot be shown.
    static constexpr const char* faultClass = "readingFault_23";
    // In lesson pixels: the bar along the top; the page fills the width below it.
    static constexpr double barHeight = 64;
    static constexpr double keyStep = 60, wheelStep = 80;
    // A horizontal move this long, twice as long as it is tall, is a swipe.
    static constexpr double swipeReach = 80;
    static constexpr double zoomLevels[] = {1, 1.5, 2};
    // The viewer's page is made ready for reading once it has been shown this many ticks.
    static constexpr std::uint64_t prefetchTicks = 6;
    // The page is kept as its drawing (Cairo's record of it, no pixels) at its fit and
    // at its zoom, and drawn from it straight into the frame, only where it is seen; the
    // drawing at its fit, replayed larger, stands in while the zoom's comes. The page
    // read next (the viewer's page while shut, else the next page at its fit) is drawn ahead.
    // The widest page drawn, in device pixels.
    static constexpr int maxPageWidth = 16384;

    // The viewer's items, which must outlive the view.
    void setItems(const std::vector<Item>* items) { items_ = items; }
    // The page the viewer shows, made ready for reading once `shown` has shown it a while
    // (a page it could not show is not asked for again).
    void viewerPage(int page, const stage::ContentLoader* shown);

    bool isOpen() const { return open_; }
    std::optional<int> page() const { return open_ ? std::optional(page_) : std::nullopt; }
    void open(int page);
    void close();
    // +1: the next page, -1: the previous one, round again at the ends.
    void step(int delta);
    // Lesson pixels, kept within the page.
    void scrollBy(double dx, double dy);
    stage::Point scroll() const { return scroll_; }
    stage::Point scrollRange() const;
    // Levels up (positive) or down, keeping the page's point under `at` (lesson pixels) in place.
    void zoomBy(int levels, std::optional<stage::Point> at = std::nullopt);
    double zoom() const { return zoomLevels[zoom_]; }

    DisplayObject* pointerTarget(stage::Point local) override;
    void pointerPressed(stage::Point p) override;
    void pointerDragged(stage::Point p, bool inside) override;
    void pointerReleased(stage::Point p, bool inside) override;
    bool secondFinger(stage::TouchPhase phase, stage::Point p) override;
    // With Ctrl a notch is a zoom level about the pointer, as a pinch; without, it scrolls.
    bool wheelTurned(stage::Point p, double notches, stage::Modifiers held) override;
    stage::Cursor cursor() const override { return stage::Cursor::Arrow; }

protected:
    void paint(stage::Canvas& canvas) const override;

private:
    // A page's drawing at one width.
    struct Wanted {
        int page = 0;
        int pageWidth = 0;  // device pixels of the whole page
        bool operator==(const Wanted& o) const = default;
    };
    struct Raster {
        Wanted what;
        std::unique_ptr<stage::ContentLoader> loader;  // detached: only its picture is used
    };
    const stage::Image* imageOf(const Raster& r) const;
    const Raster* find(const Wanted& w) const;
    // Asks for `w` unless kept or under way.
    void want(const Wanted& w);
    double deviceScale() const;
    int pixelWidthFor(double zoom) const;
    double aspect(int page) const;                 // height over width, known or guessed
    int heightFor(int page, int pageWidth) const;  // device pixels, as the page is drawn
    Wanted drawingOf(int page, double zoom = 1) const { return {page, pixelWidthFor(zoom)}; }
    // The drawing the page is shown from now: at its zoom, else at its fit; null while none has come.
    const stage::Image* shownDrawing() const;
    // Keeps the rasters of what is seen and of what is read next, asks for the missing, drops the rest.
    void refresh();
    bool prefetchNow();
    double pageHeight() const;  // at the current zoom, lesson pixels
    stage::Rect region() const;
    // Where the page's top left is drawn, on whole device pixels.
    stage::Point pageOrigin() const;
    void clampScroll();
    void damageRegion() const;
    void moved(stage::Point before);  // after a scroll from `before`
    void showTitle();
    // True when no raster of the shown page can be drawn and one of them failed.
    bool pageFailed() const;
    void showFault();
    void bindBar();

    const stage::Library& library_;
    const std::vector<Item>* items_ = nullptr;
    bool open_ = false;
    int page_ = 0;
    std::size_t zoom_ = 0;
    stage::Point scroll_;
    std::vector<Raster> rasters_;
    std::map<int, double> aspects_;  // of the pages whose rasters have come
    std::optional<int> viewerPage_;
    std::uint64_t viewerPageSince_ = 0;
    const stage::ContentLoader* viewerLoader_ = nullptr;
    std::weak_ptr<const void> viewerLoaderLife_;
    bool prefetchDue_ = false;
    bool viewerPageShown_ = false;  // the viewer could show its page
    // Device pixels per lesson pixel, as last drawn; 0 until the first draw.
    mutable double devicePixels_ = 0;
    double frontScale_ = 0;
    mutable bool refresh_ = false;  // what to keep is looked at again on the next tick
    // The page's area as last drawn shows the page sharp from its drawing, all of it: a
    // scroll can move those pixels.
    mutable bool sharp_ = false;
    // Pointer: the press, in lesson pixels, and the scroll it began at.
    bool pressed_ = false;
    stage::Point pressAt_, scrollAtPress_, pointer_;
    bool pinching_ = false;
    stage::Point second_;
    double pinchBase_ = 0;
};

// Registers the view's node class in the viewer's library.
void registerReadingView(stage::Library& library);

}  // namespace viewer
