#pragma once
// The reading view `reader`: the page over the whole stage, fitted to its width and
// rasterised for the window's own pixels in tiles, only where it is seen, scrolled by
// drag, wheel, keys and finger, stepped with the viewer's page order. It lives beside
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
    // raster, rasterSize, tiles and tileSize.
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
    // Tiles: a quarter of the page's width at its fit, a sixth of the page's area's height.
    static constexpr int tileColumns = 4, tileRows = 6;
    // Tiles are kept for what is seen and one row more the way it was last scrolled
    // (down, until it is scrolled up). Beyond that the
    // top of the page read next (the viewer's page while shut, else the next page) is
    // made ready only while all the view holds stays within this.
    static constexpr std::size_t keptBytes = 24u << 20;
    // While its tiles come, the page is drawn from a whole raster of it this much
    // narrower than its fit, and of at most so many pixels.
    static constexpr int standInShare = 3;
    static constexpr double maxStandInPixels = 1e6;
    // The widest page the tiles are cut from, in device pixels.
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
    using Part = stage::LoadRequest::Part;
    // A tile of a page at one width, or the whole page (the stand-in while tiles come).
    struct Wanted {
        int page = 0;
        int pageWidth = 0;  // device pixels of the whole page
        std::optional<Part> part;
        bool operator==(const Wanted& o) const;
    };
    struct Raster {
        Wanted what;
        std::unique_ptr<stage::ContentLoader> loader;  // detached: only its picture is used
    };
    // A page `width` device pixels wide cut into tiles.
    struct Grid {
        int width = 0, height = 0, tileW = 1, tileH = 1;
        int columns() const { return (width + tileW - 1) / tileW; }
        int rows() const { return (height + tileH - 1) / tileH; }
        Part cell(int column, int row) const;
    };
    const stage::Image* imageOf(const Raster& r) const;
    const Raster* find(const Wanted& w) const;
    // Asks for `w` unless kept or under way.
    void want(const Wanted& w);
    double deviceScale() const;
    int pixelWidthFor(double zoom) const;
    double aspect(int page) const;  // height over width, known or guessed
    Grid grid(int page, int pageWidth) const;
    // The tiles of `page` that cover `seen` (device pixels of the page), `above` and
    // `below` rows more.
    void tilesOver(int page, const Grid& g, const Part& seen, int above, int below,
                   std::vector<Wanted>& out) const;
    Part seen() const;  // what the page's area shows, device pixels of the page at its zoom
    Wanted standIn(int page) const;
    // Keeps the rasters of what is seen and of what is read next, asks for the missing, drops the rest.
    void refresh();
    bool prefetchNow();
    double pageHeight() const;  // at the current zoom, lesson pixels
    stage::Rect region() const;
    // Where the page's top left is drawn, on whole device pixels.
    stage::Point pageOrigin() const;
    stage::Rect boxOf(const Part& p) const;  // lesson pixels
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
    bool scrolledUp_ = false;  // the last move of the page, for the row kept beyond sight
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
