#include "stage/Stage.h"

#include <algorithm>
#include <cmath>

namespace stage {

Stage::Stage(const Library& library, Services services, double width, double height)
    : library_(library), services_(services), width_(width), height_(height) {}

Stage::~Stage() { root_.reset(); }

Clip* Stage::start(const std::string& rootClass) {
    const auto symbol = library_.symbol(rootClass);
    if (!symbol) {
        reportError("cannot start: no clip class named " + rootClass);
        return nullptr;
    }
    root_.reset();
    captured_ = hovered_ = secondHolder_ = nullptr;
    pointerFinger_.reset();
    secondFinger_.reset();
    swipes_.reset();
    std::unique_ptr<DisplayObject> made = symbol->instantiate(*this);
    auto* clip = dynamic_cast<Clip*>(made.get());
    if (!clip) {
        reportError("cannot start: class " + rootClass + " is not a clip");
        return nullptr;
    }
    root_.reset(clip);
    (void)made.release();  // root_ holds it now
    root_->setName("root");
    static_cast<DisplayObject*>(root_.get())->onAdded();
    markDirty();
    return root_.get();
}

void Stage::tick() {
    ++tick_;
    if (!root_) return;
    // Collect first: a tick of one node creates and discards others. The lists keep
    // their room from tick to tick.
    auto& nodes = tickNodes_;
    auto& todo = tickTodo_;
    nodes.clear();
    todo.assign(1, root_.get());
    while (!todo.empty()) {
        DisplayObject* n = todo.back();
        todo.pop_back();
        n->tickSlot_ = nodes.size();
        nodes.push_back(n);
        const auto kids = n->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(it->get());
    }
    ticking_ = true;
    // By index: a node discarded on the way leaves a null in its slot (forget()).
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (DisplayObject* node = nodes[i]) node->onTick(tick_);
    ticking_ = false;
    nodes.clear();  // no node is held past its tick
    focus_.settle();
    // A clip that moved may have slid a button under a still pointer; the next
    // pointer event settles that, as a user would expect.
}

DisplayObject* Stage::hitTest(Point p) const {
    // Nothing outside the stage takes the pointer: that is where controls are put away.
    if (!root_ || p.x < 0 || p.y < 0 || p.x > width_ || p.y > height_) return nullptr;
    if (overlay_) {
        if (const auto local = overlay_->toLocal(p))
            if (DisplayObject* hit = overlay_->pointerTarget(*local)) return hit;
        if (overlayOpaque_) return nullptr;
    }
    const auto inv = root_->localMatrix().inverted();
    return inv ? root_->pointerTarget(inv->apply(p)) : nullptr;
}

namespace {

// Whether `node` is still there after a call that may have rebuilt the tree.
bool alive(DisplayObject* node, const std::weak_ptr<const void>& life) { return node && !life.expired(); }

std::weak_ptr<const void> lifeOf(DisplayObject* node) {
    return node ? node->life() : std::weak_ptr<const void>{};
}

}  // namespace

DisplayObject* Stage::pointerDown(Point p) {
    focus_.pointerPressed();
    DisplayObject* hit = hitTest(p);
    // A press can land away from the hovered node (a touch, a jump under a still pointer).
    if (hovered_ && hovered_ != hit) {
        const auto hitLife = lifeOf(hit);
        hovered_->pointerLeft();
        if (!alive(hit, hitLife)) hit = nullptr;
    }
    hovered_ = hit;
    if (!hit) return nullptr;
    captured_ = hit;
    const auto life = hit->life();
    hit->pointerPressed(p);
    return life.expired() ? nullptr : hit;
}

DisplayObject* Stage::pointerMove(Point p) {
    DisplayObject* hit = hitTest(p);
    const auto hitLife = lifeOf(hit);
    if (captured_) {
        // While held, only the pressed node reacts.
        captured_->pointerDragged(p, hit == captured_);
        hovered_ = alive(hit, hitLife) ? hit : nullptr;
        return hovered_;
    }
    if (hovered_ != hit) {
        if (hovered_) hovered_->pointerLeft();
        if (!alive(hit, hitLife)) hit = nullptr;
        hovered_ = hit;
    }
    if (hit) hit->pointerOver(p);
    return alive(hit, hitLife) ? hit : nullptr;
}

DisplayObject* Stage::pointerUp(Point p) {
    DisplayObject* hit = hitTest(p);
    DisplayObject* pressed = captured_;
    captured_ = nullptr;
    if (pressed) pressed->pointerReleased(p, hit == pressed);
    // The release may have rebuilt the screen: settle hover on what is there now.
    hit = hitTest(p);
    const auto hitLife = lifeOf(hit);
    if (hovered_ && hovered_ != hit) hovered_->pointerLeft();
    if (!alive(hit, hitLife)) hit = nullptr;
    hovered_ = hit;
    if (hit) hit->pointerOver(p);
    return alive(hit, hitLife) ? hit : nullptr;
}

DisplayObject* Stage::touch(std::int64_t finger, TouchPhase phase, Point p) {
    if (pointerFinger_ == finger) {
        if (phase == TouchPhase::Move) {
            if (!swipes_.fingerMoved(p)) return pointerMove(p);
            letGo(p);
            return nullptr;
        }
        if (phase == TouchPhase::Up) {
            pointerFinger_.reset();
            if (swipes_.fingerUp(p)) return nullptr;
            return pointerUp(p);
        }
        return nullptr;  // down twice: the system lost a lift
    }
    if (secondFinger_ == finger) {
        DisplayObject* holder = secondHolder_;
        if (phase == TouchPhase::Up) {
            secondFinger_.reset();
            secondHolder_ = nullptr;
        }
        if (holder && phase != TouchPhase::Down) holder->secondFinger(phase, p);
        return nullptr;
    }
    if (phase != TouchPhase::Down) return nullptr;
    if (!pointerFinger_ && !captured_) {
        pointerFinger_ = finger;
        swipes_.fingerDown(p);
        return pointerDown(p);
    }
    // Only a node held by a finger hears a second one; a held mouse button keeps it out.
    if (pointerFinger_ && !secondFinger_ && captured_ && captured_->secondFinger(TouchPhase::Down, p)) {
        secondFinger_ = finger;
        secondHolder_ = captured_;
    }
    return nullptr;
}

void Stage::letGo(Point p) {
    // A swipe clicks nothing: what it started on is released away from itself.
    if (DisplayObject* pressed = captured_) {
        captured_ = nullptr;
        pressed->pointerReleased(p, false);
    }
    if (hovered_) hovered_->pointerLeft();
    hovered_ = nullptr;
}

void Stage::wheel(Point p, double notches, Modifiers held) {
    for (DisplayObject* n = hitTest(p); n; n = n->parent()) {
        if (n->wheelTurned(p, notches, held)) return;
    }
}

Cursor Stage::cursor() const {
    if (captured_)
        if (auto c = captured_->cursorWhileCaptured()) return *c;
    // What is under the pointer decides, even while another node holds the capture.
    return hovered_ ? hovered_->cursor() : Cursor::Arrow;
}

Stage::Frame::Frame(const Stage& stage) : stage_(stage), outer_(stage.drawWalk_) {
    if (outer_ == 0) stage_.drawWalk_ = ++stage_.drawWalks_;
}

Stage::Frame::~Frame() { stage_.drawWalk_ = outer_; }

void Stage::draw(Canvas& canvas) const {
    // Within a walk already under way (a frame's), this is part of it.
    const Frame walk(*this);
    if (root_ && !(overlay_ && overlayOpaque_)) root_->draw(canvas);
    if (overlay_) {
        canvas.save();
        if (overlay_->parent()) canvas.transform(overlay_->parent()->globalMatrix());
        drawingOverlay_ = true;
        overlay_->draw(canvas);
        drawingOverlay_ = false;
        canvas.restore();
    }
    focus_.drawRing(canvas);
}

void Stage::setOverlay(DisplayObject* node, bool opaque) {
    if (overlay_ == node && overlayOpaque_ == opaque) return;
    overlay_ = node;
    overlayOpaque_ = opaque;
    markDirty();
}

bool Stage::keyDown(KeyPress key) {
    if (!root_) return false;
    const bool acted = focus_.keyDown(key);
    focus_.settle();
    return acted;
}

void Stage::damage(const Rect& r) { damage(r, std::nullopt); }

void Stage::damage(const Rect& r, const std::optional<Rect>& within) {
    if (damage_.full) return;
    // Antialiasing, strokes and glyph overhangs reach a little past a node's bounds, but
    // never past a clip that the node is drawn inside.
    constexpr double pad = 3;
    Rect grown{r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad};
    if (within)
        grown = {std::max(grown.x0, within->x0), std::max(grown.y0, within->y0),
                 std::min(grown.x1, within->x1), std::min(grown.y1, within->y1)};
    if (!(grown.x1 > 0 && grown.y1 > 0 && grown.x0 < width_ && grown.y0 < height_)) return;  // off the stage
    if (!(grown.x1 > grown.x0 && grown.y1 > grown.y0)) return;  // outside its clip
    if (!std::isfinite(grown.x0) || !std::isfinite(grown.y0) || !std::isfinite(grown.x1) ||
        !std::isfinite(grown.y1)) {
        damage_.full = true;
        return;
    }
    grown = {std::max(0.0, grown.x0), std::max(0.0, grown.y0), std::min(width_, grown.x1),
             std::min(height_, grown.y1)};
    // Fold into a rectangle it overlaps when the two make one compact rectangle (a
    // moving item's old and new place); far-apart items keep rectangles of their own.
    // What is folded was padded once already: folding pads nothing more.
    const auto area = [](const Rect& q) { return q.width() * q.height(); };
    for (auto it = damage_.rects.begin(); it != damage_.rects.end();) {
        if (grown.x0 <= it->x1 && it->x0 <= grown.x1 && grown.y0 <= it->y1 && it->y0 <= grown.y1 &&
            area(grown.united(*it)) <= 1.25 * (area(grown) + area(*it))) {
            grown = grown.united(*it);
            damage_.rects.erase(it);
            it = damage_.rects.begin();
        } else {
            ++it;
        }
    }
    damage_.rects.push_back(grown);
    if (damage_.rects.size() > 24) {
        // Many scattered changes: one rectangle round them all costs less to handle.
        Rect all = damage_.rects.front();
        for (const Rect& d : damage_.rects) all = all.united(d);
        damage_.rects.assign(1, all);
    }
}

void Stage::shift(const Rect& clip, double dx, double dy) {
    if (damage_.full || (dx == 0 && dy == 0)) return;
    if (damage_.shift && damage_.shift->clip != clip) {
        // Two places moving at once: both are drawn anew.
        const Rect other = damage_.shift->clip;
        damage_.shift.reset();
        damage(other);
        damage(clip);
        return;
    }
    std::vector<Rect> moved = damage_.rects;
    // The focus ring is drawn over all and stays: where its pixels went, and where it is, are drawn anew.
    if (const auto ring = focus_.ringArea()) {
        moved.push_back(*ring);
        damage(*ring);
    }
    for (Rect& r : moved) {
        const Rect in{std::max(r.x0, clip.x0) + dx, std::max(r.y0, clip.y0) + dy,
                      std::min(r.x1, clip.x1) + dx, std::min(r.y1, clip.y1) + dy};
        const Rect kept{std::max(in.x0, clip.x0), std::max(in.y0, clip.y0), std::min(in.x1, clip.x1),
                        std::min(in.y1, clip.y1)};
        r = kept;
    }
    if (!damage_.shift) damage_.shift = Damage::Shift{clip};
    damage_.shift->dx += dx;
    damage_.shift->dy += dy;
    for (const Rect& r : moved)
        if (r.x1 > r.x0 && r.y1 > r.y0) damage(r);
}

Stage::Damage Stage::takeDamage() {
    Damage d = std::move(damage_);
    damage_ = {};
    double area = 0;
    for (const Rect& r : d.rects) area += r.width() * r.height();
    if (area > 0.6 * width_ * height_) d = {true, {}};
    return d;
}

Diagnostics& Stage::diagnostics() const {
    return services_.diagnostics ? *services_.diagnostics : stderrDiagnostics();
}

void Stage::reportError(std::string_view message) { diagnostics().report(message); }

void Stage::reportOnce(std::string_view message) {
    if (told_.insert(std::string(message)).second) diagnostics().report(message);
}

void Stage::reportOnce(std::string_view message, std::string_view subject) {
    toldOf_.insert(std::string(subject));
    reportOnce(message);
}

bool Stage::full() {
    if (nodes_ < maxNodes) return false;
    if (!toldFull_)
        reportError("the lesson holds " + std::to_string(nodes_) +
                    " nodes, its limit: a content that places itself keeps growing; no more are made");
    toldFull_ = true;
    return true;
}

void Stage::forget(const DisplayObject* node) {
    --nodes_;
    if (ticking_ && node->tickSlot_ < tickNodes_.size() && tickNodes_[node->tickSlot_] == node)
        tickNodes_[node->tickSlot_] = nullptr;
    focus_.forget(node);
    swipes_.forget(node);
    if (captured_ == node) captured_ = nullptr;
    if (hovered_ == node) hovered_ = nullptr;
    if (secondHolder_ == node) secondHolder_ = nullptr;
    if (overlay_ == node) {
        overlay_ = nullptr;
        markDirty();
    }
}

}  // namespace stage
