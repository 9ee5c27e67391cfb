#include "stage/DisplayObject.h"

#include <algorithm>
#include <cmath>

#include "stage/ContentLoader.h"
#include "stage/Stage.h"

namespace stage {

DisplayObject::DisplayObject(Stage& stage, std::string className)
    : stage_(&stage), className_(std::move(className)) {
    stage.counted(+1);
}

DisplayObject::~DisplayObject() {
    // Children first, so that the stage hears of every node before its owner goes.
    discardChildren();
    stage_->forget(this);
}

void DisplayObject::discardChildren() {
    // One at a time and unhooked first: a child going away may still look up its
    // siblings, and must find only live ones.
    while (!children_.empty()) {
        auto gone = std::move(children_.back());
        children_.pop_back();
        gone.reset();
    }
}

void DisplayObject::damage() const { damage(bounds()); }

void DisplayObject::damage(const std::optional<Rect>& b) const {
    if (!b) return;
    Rect r = globalMatrix().apply(*b);
    // A page zoomed far past the area that shows it changes nothing outside that area,
    // not even the edge's antialiasing: the area is its clip.
    std::optional<Rect> clip;
    const DisplayObject* top = this;
    for (const DisplayObject* n = this; n; top = n, n = n->parent_)
        if (const auto within = n->shownWithin()) {
            const Rect w = n->parent_ ? n->parent_->globalMatrix().apply(*within) : *within;
            clip = clip ? Rect{std::max(clip->x0, w.x0), std::max(clip->y0, w.y0), std::min(clip->x1, w.x1),
                               std::min(clip->y1, w.y1)}
                        : w;
            r = {std::max(r.x0, w.x0), std::max(r.y0, w.y0), std::min(r.x1, w.x1), std::min(r.y1, w.y1)};
            if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
        }
    // A loader kept apart, whose picture another node draws, shows nothing itself: its
    // picture's bounds in no one's coordinates would redraw the screen at random.
    if (top != stage_->root() && dynamic_cast<const ContentLoader*>(top)) return;
    stage_->damage(r, clip);
}

void DisplayObject::retransform(const Transform& t) {
    if (transform_ == t) return;
    // What the children cover, in this node's coordinates, moves with it and is worked out
    // once; its own content may be placed by its transform (a holder's view), and is asked anew.
    const auto kids = childrenBounds();
    damage(unite(contentBounds(), kids));
    transform_ = t;
    damage(unite(contentBounds(), kids));
}

void DisplayObject::setPosition(double x, double y) {
    codeControlled_ = true;
    Transform t = transform_;
    t.x = x;
    t.y = y;
    retransform(t);
}

void DisplayObject::setScale(double sx, double sy) {
    codeControlled_ = true;
    Transform t = transform_;
    t.scaleX = sx;
    t.scaleY = sy;
    retransform(t);
}

void DisplayObject::setRotation(double degrees) {
    codeControlled_ = true;
    Transform t = transform_;
    t.rotation = degrees;
    retransform(t);
}

void DisplayObject::setAlpha(double alpha) {
    codeControlled_ = true;
    Transform t = transform_;
    t.alpha = alpha;
    retransform(t);
}

void DisplayObject::applyLayout(const Transform& t) {
    if (codeControlled_) return;
    retransform(t);
}

DisplayObject* DisplayObject::child(std::string_view name) const {
    for (const auto& c : children_)
        if (c->name() == name || (c->name().empty() && c->className() == name)) return c.get();
    return nullptr;
}

Affine DisplayObject::globalMatrix() const {
    Affine m = localMatrix();
    for (const DisplayObject* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
    return m;
}

std::optional<Point> DisplayObject::toLocal(Point stagePoint) const {
    const auto inv = globalMatrix().inverted();
    if (!inv) return std::nullopt;
    return inv->apply(stagePoint);
}

DisplayObject* DisplayObject::pointerTarget(Point local) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        const auto inv = (*it)->localMatrix().inverted();
        if (!inv) continue;
        if (DisplayObject* hit = (*it)->pointerTarget(inv->apply(local))) return hit;
    }
    return nullptr;
}

std::optional<Rect> DisplayObject::bounds() const {
    // A walk of draw() asks every node for its bounds and each of its owners for theirs:
    // worked out once a walk, not once for every owner above.
    const std::uint64_t walk = stage_->drawWalk();
    if (walk != 0 && boundsWalk_ == walk) return walkBounds_;
    const std::optional<Rect> r = unite(contentBounds(), childrenBounds());
    if (walk != 0) {
        walkBounds_ = r;
        boundsWalk_ = walk;
    }
    return r;
}

std::optional<Rect> DisplayObject::childrenBounds() const {
    std::optional<Rect> r;
    for (const auto& c : children_)
        if (auto cb = c->bounds()) r = unite(r, c->localMatrix().apply(*cb));
    return r;
}

void DisplayObject::draw(Canvas& canvas) const {
    if (!(transform_.alpha > 0)) return;
    // The overlay is drawn once, over everything, by the stage.
    if (stage_->overlay() == this && !stage_->drawingOverlay()) return;
    // A flattened or broken transform (a scale of 0 on an entrance, a NaN from bad
    // data) shows nothing of this node, and must not spoil what is drawn after it.
    const Affine m = localMatrix();
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(m.e) || !std::isfinite(m.f) || !std::isfinite(det) || std::abs(det) < 1e-12) return;
    // Outside the region being redrawn: nothing of this node can change there.
    if (const auto b = bounds(); b && !canvas.mayShow(*b, m)) return;
    canvas.save();
    canvas.transform(m);
    const bool translucent = transform_.alpha < 1;
    if (translucent && children_.empty()) {
        // A single content is exact with its colours scaled; no layer needed.
        canvas.pushOpacity(transform_.alpha);
        paint(canvas);
        canvas.popOpacity();
    } else if (translucent) {
        // Overlapping children fade as one picture; the layer covers only this node.
        if (auto b = bounds()) {
            const double pad = 4 + 0.25 * std::max(b->width(), b->height());
            canvas.clip({b->x0 - pad, b->y0 - pad, b->x1 + pad, b->y1 + pad});
        }
        canvas.beginLayer(transform_.alpha);
        paint(canvas);
        for (const auto& c : children_) c->draw(canvas);
        canvas.endLayer();
    } else {
        paint(canvas);
        for (const auto& c : children_) c->draw(canvas);
    }
    canvas.restore();
}

bool DisplayObject::syncPlacements(std::span<const Placement> placements,
                                   const std::function<bool(const Placement&)>& covers) {
    bool changed = false;
    // Discard what the new frame or state no longer covers.
    for (std::size_t i = 0; i < children_.size();) {
        const int p = children_[i]->placementIndex();
        if (p >= 0 && !covers(placements[std::size_t(p)])) {
            // Unhook before destruction so lookups during teardown never see it.
            children_[i]->damage();
            auto gone = std::move(children_[i]);
            children_.erase(children_.begin() + std::ptrdiff_t(i));
            gone.reset();
            changed = true;
        } else {
            ++i;
        }
    }
    // Create what it newly covers, keeping placement order. New instances are all in
    // place before any of them starts, so a starting clip's action sees its siblings.
    std::vector<DisplayObject*> fresh;
    std::size_t at = 0;
    for (std::size_t p = 0; p < placements.size(); ++p) {
        while (at < children_.size() && children_[at]->placementIndex() >= 0 &&
               std::size_t(children_[at]->placementIndex()) < p)
            ++at;
        const bool exists = at < children_.size() && children_[at]->placementIndex() == int(p);
        if (exists || !covers(placements[p]) || !placements[p].symbol) continue;
        if (stage_->full()) break;
        auto inst = placements[p].symbol->instantiate(*stage_);
        if (!inst) continue;
        inst->placementIndex_ = int(p);
        inst->parent_ = this;
        if (!placements[p].name.empty()) inst->name_ = placements[p].name;
        inst->transform_ = placements[p].initial;
        fresh.push_back(inst.get());
        children_.insert(children_.begin() + std::ptrdiff_t(at), std::move(inst));
        children_[at]->damage();
        changed = true;
    }
    std::vector<std::weak_ptr<const void>> lives;
    lives.reserve(fresh.size());
    for (auto* f : fresh) lives.push_back(f->life());
    const auto self = life();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // A starting clip's action may jump an ancestor and discard us or its siblings.
        if (self.expired()) break;
        if (!lives[i].expired()) fresh[i]->onAdded();
    }
    return changed;
}

void DisplayObject::layoutPlacements(std::span<const Placement> placements, int frame) {
    for (const auto& c : children_) {
        const int p = c->placementIndex();
        if (p >= 0 && !placements[std::size_t(p)].keys.empty())
            c->applyLayout(placements[std::size_t(p)].at(frame));
    }
}

void DisplayObject::removeAllChildren() {
    if (children_.empty()) return;
    damage();
    discardChildren();
}

}  // namespace stage
