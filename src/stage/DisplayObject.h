#pragma once
// A node of the display tree. Owns its children; the owner's frame rules decide
// when a child exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Canvas.h"
#include "stage/Definitions.h"
#include "stage/Facts.h"
#include "stage/Geometry.h"

namespace stage {

class Stage;

enum class Cursor { Arrow, Hand };
enum class TouchPhase { Down, Move, Up };
// Keys held while the wheel turns: with Ctrl a wheel may zoom where it would scroll.
enum class Modifiers { None, Ctrl };

// A node class extends the tree by overriding what it needs: how it draws (paint),
// what it adds to a dump (describe), whether it takes the pointer (pointerTarget)
// and what it does with it, and what it does on each tick of the frame clock.
class DisplayObject {
    friend class Stage;

public:
    DisplayObject(Stage& stage, std::string className);
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    // "clip", "button", "text", "picture", ...: what dumps call this kind of node.
    virtual const char* kindName() const = 0;
    virtual void describe(Facts&) const {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& className() const { return className_; }

    // Run-time changes from code. Once code has moved an instance, the layout's
    // motion no longer drives it.
    const Transform& transform() const { return transform_; }
    void setPosition(double x, double y);
    void setX(double x) { setPosition(x, transform_.y); }
    void setY(double y) { setPosition(transform_.x, y); }
    void setScale(double sx, double sy);
    void setRotation(double degrees);
    void setAlpha(double alpha);
    double alpha() const { return transform_.alpha; }

    // The layout's transform; ignored once code has taken the instance over.
    void applyLayout(const Transform& t);

    DisplayObject* parent() const { return parent_; }
    std::span<const std::unique_ptr<DisplayObject>> children() const { return children_; }
    // First child in display order whose instance name (or, when unnamed, class name) matches.
    DisplayObject* child(std::string_view name) const;
    template <class T>
    T* childAs(std::string_view name) const {
        return dynamic_cast<T*>(child(name));
    }

    Stage& stage() const { return *stage_; }
    // Expires when this instance is discarded; lets callers notice self-destruction.
    std::weak_ptr<const void> life() const { return life_; }

    Affine localMatrix() const { return transform_.matrix(); }
    Affine globalMatrix() const;
    // Own content plus children, in this node's coordinates.
    std::optional<Rect> bounds() const;
    // Tells the stage that this node's area on screen is about to change or has
    // changed: call it before and after. Node classes whose drawing changes without
    // a change of transform (an effect, a loaded picture) call it themselves.
    void damage() const;
    virtual std::optional<Rect> contentBounds() const { return std::nullopt; }
    // Where a node that clips itself (and its children) shows anything at all, in its
    // owner's coordinates: what it changes is damaged only there, antialiased edges
    // included, so nothing it draws may reach past it. Nullopt: wherever it lies.
    virtual std::optional<Rect> shownWithin() const { return std::nullopt; }

    void draw(Canvas& canvas) const;
    // A stage point in this node's own coordinates; nullopt when the node is flattened.
    std::optional<Point> toLocal(Point stagePoint) const;

    // The node that takes the pointer at `local` (this node's coordinates): by default
    // the topmost child that takes it. A node that takes the pointer itself returns
    // this, and then gets the calls below, with the point in stage coordinates. From a
    // press to its release the stage keeps sending them to that node, wherever the
    // pointer goes.
    virtual DisplayObject* pointerTarget(Point local);
    virtual void pointerOver(Point) {}
    virtual void pointerLeft() {}
    virtual void pointerPressed(Point) {}
    virtual void pointerDragged(Point, bool /*inside*/) {}
    // While it holds the pointer, whether this node must hear every move. Otherwise a
    // front end may hand it only the latest of the moves before a frame: where the
    // pointer passed between two frames is never seen.
    virtual bool takesEveryMove() const { return false; }
    virtual void pointerReleased(Point, bool /*inside*/) {}
    // Wheel notches (positive away from the user); false passes them to the parent.
    virtual bool wheelTurned(Point, double /*notches*/, Modifiers) { return false; }
    // A second finger while this node holds the first one captured, in stage
    // coordinates: at Down, true takes it, and its moves and its lift follow here.
    virtual bool secondFinger(TouchPhase, Point) { return false; }
    // The cursor while the pointer is over this node, and while it holds the pointer
    // captured (nullopt: whatever is under the pointer decides).
    virtual Cursor cursor() const { return Cursor::Arrow; }
    virtual std::optional<Cursor> cursorWhileCaptured() const { return std::nullopt; }

    // One tick of the frame clock, `tick` counting from 1.
    virtual void onTick(std::uint64_t /*tick*/) {}

    // Index of the owner's placement this instance was made from, or -1.
    int placementIndex() const { return placementIndex_; }
    void setPlacementIndex(int i) { placementIndex_ = i; }

protected:
    virtual void paint(Canvas&) const {}
    // Runs once the instance sits in the tree with its siblings; a clip starts here.
    virtual void onAdded() {}
    // Rule of contents: an instance exists for every placement that `covers` accepts.
    // Existing ones stay (with their state); new ones are created fresh; the rest go.
    // Returns true when the set of children changed.
    bool syncPlacements(std::span<const Placement> placements,
                        const std::function<bool(const Placement&)>& covers);
    // Applies each placement's layout for `frame` to its live instance.
    void layoutPlacements(std::span<const Placement> placements, int frame);
    void removeAllChildren();

private:
    // damage() of `b`, this node's bounds.
    void damage(const std::optional<Rect>& b) const;
    // What the children cover, in this node's coordinates.
    std::optional<Rect> childrenBounds() const;
    void discardChildren();
    void retransform(const Transform& t);

    Stage* stage_;
    std::string name_;
    std::string className_;
    Transform transform_;
    bool codeControlled_ = false;
    DisplayObject* parent_ = nullptr;
    int placementIndex_ = -1;
    std::vector<std::unique_ptr<DisplayObject>> children_;
    std::shared_ptr<const void> life_ = std::make_shared<int>(0);
    // Where the stage's tick under way keeps this node (Stage::tick).
    std::size_t tickSlot_ = std::size_t(-1);
    // The bounds as the draw walk numbered `boundsWalk_` worked them out.
    mutable std::optional<Rect> walkBounds_;
    mutable std::uint64_t boundsWalk_ = 0;
};

}  // namespace stage
