#pragma once
// The page holder `imageHolder`: its scale and position are the zoom and pan, its
// origin is the page's centre (so a page grows around it), it takes the press that
// starts a drag, and it plays the entrance effects. It holds `imageLoader`.

#include <functional>
#include <optional>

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

    // Where the page lies in the holder's coordinates, centred on its origin.
    static constexpr stage::Rect pageBox{-60.15, -85, 60.15, 85};
    // What of the viewer shows pages, in the owner's coordinates: nothing outside is drawn.
    void setView(const stage::Rect& view) { view_ = view; }

    stage::ContentLoader* imageLoader() const { return loader_; }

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

    DisplayObject* pointerTarget(stage::Point local) override;
    void pointerPressed(stage::Point p) override;
    void pointerDragged(stage::Point p, bool inside) override;
    void pointerReleased(stage::Point p, bool inside) override;
    stage::Cursor cursor() const override { return dragging_ ? stage::Cursor::Hand : stage::Cursor::Arrow; }
    std::optional<stage::Cursor> cursorWhileCaptured() const override {
        return dragging_ ? std::optional(stage::Cursor::Hand) : std::nullopt;
    }

protected:
    void onAdded() override;
    void paint(stage::Canvas& canvas) const override;

private:
    std::optional<stage::Point> inOwner(stage::Point stagePoint) const;

    stage::ContentLoader* loader_ = nullptr;
    std::optional<stage::Rect> view_;
    std::optional<Entrance> effect_;
    std::function<void()> onPress_, onDragEnd_;
    bool pressed_ = false;
    bool dragging_ = false;
    stage::Point pointer_;     // the latest pointer, in the owner's coordinates
    stage::Point grabOffset_;  // origin minus pointer at the start of the drag
};

}  // namespace viewer
