#pragma once
// The page holder `imageHolder`: its scale and position are the zoom and pan, its
// origin is the page's centre (so a page grows around it), it takes the press that
// starts a drag, and it plays the entrance effects. It holds `imageLoader`.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stage/Container.h"
#include "stage/ContentLoader.h"
#include "viewer/Transitions.h"

namespace viewer {

class ImageHolder : public stage::Container {
public:
    ImageHolder(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def);
    // effect and effectProgress, null when none runs; dragging.
    void describe(stage::Facts& facts) const override;
    void onTick(std::uint64_t tick) override;
    // During an effect, the whole page area: the effect paints the page past its bounds.
    std::optional<stage::Rect> contentBounds() const override;

    // Where the page lies in the holder's coordinates, centred on its origin.
    static constexpr stage::Rect pageBox{-60.15, -85, 60.15, 85};
    // What of the viewer shows pages, in the owner's coordinates: nothing outside is drawn.
    void setView(const stage::Rect& view) { view_ = view; }
    std::optional<stage::Rect> shownWithin() const override { return view_; }

    stage::ContentLoader* imageLoader() const { return loader_; }
    // The pages shown last, kept decoded (the one shown among them) so that a step
    // back is not decoded again: at most this many, 7.4 MB each at 1400 pixels.
    static constexpr std::size_t keptPages = 2;
    // Before `url` is read: of the kept pages only the latest and `url`'s own stay, so
    // that a page decoded never lies on top of two kept ones (the pages kept are the
    // same once it has come).
    void aboutToRead(const std::string& url);

    // Starts `effect` from hidden; one still running gives way to it.
    void startEffect(Effect effect);
    const std::optional<Entrance>& effect() const { return effect_; }

    // The press that starts a drag and the release that ends it; the handlers are bound by the start.
    void onPress(std::function<void()> f) { onPress_ = std::move(f); }
    void onDragEnd(std::function<void()> f) { onDragEnd_ = std::move(f); }
    // While the drag lasts the holder follows the pointer, keeping the offset of its start.
    void beginDrag();
    void endDrag();
    bool dragging() const { return dragging_; }

    // Gestures that zoom about a point, given in the owner's coordinates: wheel notches
    // (positive away from the user), one pinch level (true: larger), a double-tap.
    void onWheel(std::function<void(stage::Point, int)> f) { onWheel_ = std::move(f); }
    void onPinchStep(std::function<void(stage::Point, bool)> f) { onPinchStep_ = std::move(f); }
    void onDoubleTap(std::function<void(stage::Point)> f) { onDoubleTap_ = std::move(f); }
    // Two taps make a double-tap when the second press comes within this many ticks of
    // the first release (7 of 24 a second: 292 ms, the last whole tick within 300 ms),
    // and every press and release of the two lies within `tapReach` lesson pixels.
    static constexpr std::uint64_t doubleTapTicks = 7;
    static constexpr double tapReach = 10;
    // Each change of the fingers' distance by this part of its value at the last level is a level.
    static constexpr double pinchPart = 0.25;

    DisplayObject* pointerTarget(stage::Point local) override;
    void pointerPressed(stage::Point p) override;
    void pointerDragged(stage::Point p, bool inside) override;
    // Until the pointer has strayed beyond tapReach a press may still be a tap, and any
    // move may be the one that strays; after that only where it is counts (the limits
    // apply at the press and the release).
    bool takesEveryMove() const override { return pressed_ && !wandered_ && !pinching_; }
    void pointerReleased(stage::Point p, bool inside) override;
    bool secondFinger(stage::TouchPhase phase, stage::Point p) override;
    bool wheelTurned(stage::Point p, double notches, stage::Modifiers held) override;
    stage::Cursor cursor() const override { return dragging_ ? stage::Cursor::Hand : stage::Cursor::Arrow; }
    std::optional<stage::Cursor> cursorWhileCaptured() const override {
        return dragging_ ? std::optional(stage::Cursor::Hand) : std::nullopt;
    }

protected:
    void onAdded() override;
    void paint(stage::Canvas& canvas) const override;

private:
    std::optional<stage::Point> inOwner(stage::Point stagePoint) const;
    void damageView() const;
    // Drops a page no longer kept, freeing its raster on a worker where one is there.
    void letGo(std::shared_ptr<const stage::Image> page);
    void pinchTo();
    void endPinch();

    stage::ContentLoader* loader_ = nullptr;
    struct Kept {
        std::string url;
        std::shared_ptr<const stage::Image> page;
    };
    std::deque<Kept> kept_;  // the latest last
    std::optional<stage::Rect> view_;
    std::optional<Entrance> effect_;
    std::function<void()> onPress_, onDragEnd_;
    std::function<void(stage::Point, int)> onWheel_;
    std::function<void(stage::Point, bool)> onPinchStep_;
    std::function<void(stage::Point)> onDoubleTap_;
    bool pressed_ = false;
    bool dragging_ = false;
    // Taps, in stage coordinates and ticks of the clock.
    struct Tap {
        stage::Point at;
        std::uint64_t tick = 0;
    };
    std::optional<Tap> lastTap_;
    stage::Point pressAt_;
    bool wandered_ = false;   // went beyond tapReach since the press
    bool secondTap_ = false;  // this press may end a double-tap
    // Pinch: both fingers in stage coordinates, and their distance at the last level.
    bool pinching_ = false;
    bool spent_ = false;  // the pinch ended under this pointer: it does nothing until it lifts
    stage::Point first_, second_;
    double pinchBase_ = 0;
    stage::Point pointer_;     // the latest pointer, in the owner's coordinates
    stage::Point grabOffset_;  // origin minus pointer at the start of the drag
};

}  // namespace viewer
