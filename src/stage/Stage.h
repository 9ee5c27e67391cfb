#pragma once
// The host's view of the lesson: one root clip, one frame clock, one pointer.
// The host drives it with three calls: tick(), the pointer events, and draw().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Button.h"
#include "stage/Canvas.h"
#include "stage/Clip.h"
#include "stage/Focus.h"
#include "stage/Library.h"
#include "stage/Services.h"
#include "stage/Swipe.h"

namespace stage {

class Stage {
public:
    // `library` and the services must outlive the stage. `width` x `height` is the
    // design space in pixels.
    Stage(const Library& library, Services services, double width, double height);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Creates the root clip on its frame 1 (its action runs). Returns nullptr and
    // reports when the class is not in the library.
    Clip* start(const std::string& rootClass);
    Clip* root() const { return root_.get(); }

    double width() const { return width_; }
    // Device pixels per lesson pixel where the stage is shown, as the front end last
    // said (0 until it does), for content made at the size it is shown.
    void setPixelScale(double scale) { pixelScale_ = scale; }
    double pixelScale() const { return pixelScale_; }
    double height() const { return height_; }
    const Library& library() const { return library_; }
    Services& services() { return services_; }
    const Services& services() const { return services_; }
    std::uint64_t tickCount() const { return tick_; }

    // One tick of the frame clock: every playing clip moves one frame.
    void tick();

    // Pointer in design coordinates; each returns the node that takes the pointer
    // under it afterwards, if any (a button, or any node class that takes it).
    DisplayObject* pointerDown(Point p);
    DisplayObject* pointerMove(Point p);
    DisplayObject* pointerUp(Point p);
    // A finger by its id. The first one down is the pointer until it lifts; a second
    // one, while the first holds a node, is offered to that node (secondFinger); any
    // other finger is ignored. The pointer's finger drawn sideways over a node that
    // takes swipes is a swipe (Swipes), not a press. Returns what the pointer calls
    // return, or nullptr.
    DisplayObject* touch(std::int64_t finger, TouchPhase phase, Point p);
    // Wheel notches over `p`, offered to the node under it and then its ancestors.
    void wheel(Point p, double notches, Modifiers held = Modifiers::None);
    DisplayObject* hitTest(Point p) const;
    Cursor cursor() const;
    // True while a press holds a node (until its release).
    bool holdsPointer() const { return captured_ != nullptr; }
    // True while the node a press holds must hear every move of the pointer, not only the
    // latest before a frame (DisplayObject::takesEveryMove).
    bool takesEveryMove() const { return captured_ && captured_->takesEveryMove(); }

    // The keyboard: a key going down, through the focus and the shortcuts. True when it acted.
    bool keyDown(KeyPress key);
    Focus& focus() { return focus_; }
    const Focus& focus() const { return focus_; }
    Swipes& swipes() { return swipes_; }

    void draw(Canvas& canvas) const;
    // Counts the walks of draw(), 0 outside one: nothing changes while the tree is
    // drawn, so what a walk works out of a node (its bounds) holds till the walk ends.
    std::uint64_t drawWalk() const { return drawWalk_; }
    // While one is held, every draw() is one walk: a frame drawn a rectangle at a time
    // works out each node's bounds once, not once a rectangle. Nothing may change the
    // tree while it is held.
    class Frame {
    public:
        explicit Frame(const Stage& stage);
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        const Stage& stage_;
        std::uint64_t outer_;
    };

    // A node drawn over the whole tree and offered the pointer before anything else
    // while it is set: a view that covers the screen from deep inside the tree (a
    // module's reading view). `opaque`: it hides all the tree, which then is neither
    // drawn nor hit. Null clears it; a discarded node clears itself.
    void setOverlay(DisplayObject* node, bool opaque);
    DisplayObject* overlay() const { return overlay_; }
    bool overlayOpaque() const { return overlay_ && overlayOpaque_; }
    bool drawingOverlay() const { return drawingOverlay_; }

    // What changed on screen, in lesson coordinates: nodes add the old and new
    // bounds of whatever they change; `full` when something cannot say where.
    struct Damage {
        bool full = false;
        std::vector<Rect> rects;
        // What `clip` showed in the last frame moved by (dx, dy) as it was (a scroll): its
        // pixels can be moved, and only what they uncover, and `rects`, drawn anew.
        struct Shift {
            Rect clip;
            double dx = 0, dy = 0;
        };
        std::optional<Shift> shift = std::nullopt;
        bool empty() const { return !full && rects.empty() && !shift; }
    };
    void damage(const Rect& lessonRect);
    // The same, of a change drawn inside the clip `within` (lesson coordinates): nothing is
    // damaged outside it.
    void damage(const Rect& lessonRect, const std::optional<Rect>& within);
    // All that shows inside `clip` moved by (dx, dy) lesson pixels and nothing else in it
    // changed; the damage already taken inside it moves with it.
    void shift(const Rect& clip, double dx, double dy);
    void markDirty() { damage_.full = true; }
    // The damage since the last call, merged into a few rectangles.
    Damage takeDamage();
    // True when something visible changed since the last call.
    bool takeDirty() { return !takeDamage().empty(); }

    // Content errors (a missing label, a bad lookup): reported, never thrown.
    void reportError(std::string_view message);
    // The same, but a message already told by this stage is not told again: a broken
    // file that several loads read is said once.
    void reportOnce(std::string_view message);
    // The same, of `subject` (a file), which is remembered.
    void reportOnce(std::string_view message, std::string_view subject);
    // True once anything has been told of `subject` through the call above.
    bool toldOf(std::string_view subject) const { return toldOf_.contains(subject); }
    Diagnostics& diagnostics() const;

    // Called by every node as it is discarded.
    void forget(const DisplayObject* node);

    // Behind the loader's limits: past this many live nodes no more are made, so a
    // content that multiplies itself frame by frame cannot take all memory.
    static constexpr std::size_t maxNodes = 200'000;
    void counted(int change) { nodes_ += std::size_t(change); }
    std::size_t nodeCount() const { return nodes_; }
    // True (and reported once) when no more nodes may be made.
    bool full();

private:
    // Ends the pointer's press and hover without a click, as a swipe takes over.
    void letGo(Point p);

    const Library& library_;
    Services services_;
    double width_, height_;
    double pixelScale_ = 0;
    std::uint64_t tick_ = 0;
    // The nodes of the tick under way, in their order; one discarded during it is
    // cleared from its slot (DisplayObject::tickSlot_) as it goes.
    std::vector<DisplayObject*> tickNodes_;
    std::vector<DisplayObject*> tickTodo_;
    bool ticking_ = false;
    Damage damage_{true, {}};
    std::set<std::string, std::less<>> told_, toldOf_;
    DisplayObject* captured_ = nullptr;
    DisplayObject* hovered_ = nullptr;
    std::optional<std::int64_t> pointerFinger_, secondFinger_;
    DisplayObject* secondHolder_ = nullptr;  // the node that took the second finger
    DisplayObject* overlay_ = nullptr;
    bool overlayOpaque_ = false;
    mutable bool drawingOverlay_ = false;
    mutable std::uint64_t drawWalk_ = 0, drawWalks_ = 0;
    std::size_t nodes_ = 0;
    bool toldFull_ = false;
    Focus focus_{*this};
    Swipes swipes_;
    std::unique_ptr<Clip> root_;  // last member: discarded first
};

}  // namespace stage
