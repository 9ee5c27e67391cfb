/*
 * Tells a sideways finger drag from a tap or another drag. fingerDown picks the bound node under
 * the finger, fingerMoved decides once the finger has gone far enough, and fingerUp runs the
 * node's action. The raw owner pointers are only followed after the binding's life token is found
 * unexpired.
 */
#include "stage/Swipe.h"

#include <algorithm>
#include <cmath>

#include "stage/DisplayObject.h"

namespace stage {

void Swipes::bind(const DisplayObject& owner, Action action) {
    // Expired bindings go too. The new one goes last, so fingerDown tries it first.
    std::erase_if(bindings_, [&](const Binding& b) { return b.owner == &owner || b.life.expired(); });
    bindings_.push_back({&owner, owner.life(), std::move(action)});
}

void Swipes::forget(const DisplayObject* node) {
    std::erase_if(bindings_, [&](const Binding& b) { return b.owner == node; });
    if (owner_ == node) reset();
}

const Swipes::Binding* Swipes::live(const DisplayObject* owner) const {
    for (const Binding& b : bindings_)
        if (b.owner == owner && !b.life.expired()) return &b;
    return nullptr;
}

void Swipes::fingerDown(Point p) {
    reset();
    // The latest binding first: a page bound over another takes the swipe.
    for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b) {
        if (b->life.expired()) continue;
        const auto area = b->owner->bounds();
        if (!area) continue;
        const Rect r = b->owner->globalMatrix().apply(*area);
        if (p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1) {
            owner_ = b->owner;
            start_ = p;
            return;
        }
    }
}

bool Swipes::fingerMoved(Point p) {
    if (swiping_) return true;
    if (!owner_ || !live(owner_)) return false;
    // With distance 48, a move of (60, 30) is a swipe; (60, 40) is not sideways enough and, being
    // 72 long, ends the tracking; (40, 10) is still undecided.
    const double dx = std::abs(p.x - start_.x), dy = std::abs(p.y - start_.y);
    if (dx >= distance && dx >= 2 * dy) return swiping_ = true;
    if (std::hypot(dx, dy) >= distance) owner_ = nullptr;  // a drag of another kind
    return false;
}

bool Swipes::fingerUp(Point p) {
    const bool was = swiping_;
    const Binding* b = was ? live(owner_) : nullptr;
    const double dx = p.x - start_.x;
    // Copied out because the action may change bindings_. A finger drawn back to within 48 of its
    // start runs nothing, yet the touch still counts as a swipe.
    Action action = b && std::abs(dx) >= distance ? b->action : Action{};
    reset();
    // The action may turn the page and discard the owner: nothing here runs after it.
    if (action) action(dx > 0 ? SwipeWay::Rightward : SwipeWay::Leftward);
    return was;
}

void Swipes::reset() {
    owner_ = nullptr;
    swiping_ = false;
}

}  // namespace stage
