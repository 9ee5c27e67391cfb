#pragma once
// A finger drawn sideways across a node that takes swipes (a pager's page). Past
// `distance` lesson pixels, and mostly sideways, the touch is a swipe and no longer a
// press: what it started on is let go without a click, and the node hears which way
// the finger went when it lifts. A shorter touch stays a tap; one that wanders off
// up or down before it is a swipe stays a press.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "stage/Geometry.h"

namespace stage {

class DisplayObject;

enum class SwipeWay { Leftward, Rightward };

class Swipes {
public:
    using Action = std::function<void(SwipeWay)>;
    // `action` hears every swipe that starts inside `owner`'s bounds while `owner`
    // lives. Binding the same owner again replaces its action.
    void bind(const DisplayObject& owner, Action action);
    void forget(const DisplayObject* node);

    // The stage's hooks for the finger that is the pointer, in lesson coordinates.
    void fingerDown(Point p);
    // True while the touch is a swipe, from the move that made it one.
    bool fingerMoved(Point p);
    // True when the touch was a swipe; its action has then run, if the finger ended
    // `distance` or more to one side of where it began.
    bool fingerUp(Point p);
    void reset();

    static constexpr double distance = 48;  // about 8 mm on a 10-inch tablet

private:
    struct Binding {
        const DisplayObject* owner;
        std::weak_ptr<const void> life;
        Action action;
    };
    const Binding* live(const DisplayObject* owner) const;

    std::vector<Binding> bindings_;
    const DisplayObject* owner_ = nullptr;  // the node the touch began on, while tracked
    Point start_;
    bool swiping_ = false;
};

}  // namespace stage
