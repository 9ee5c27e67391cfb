#include "stage/Stage.h"

#include <cstdio>

namespace stage {

Stage::Stage(const Library& library, Services services, double width, double height)
    : library_(library), services_(services), width_(width), height_(height) {
    errorSink_ = [](const std::string& m) { std::fprintf(stderr, "lesson: %s\n", m.c_str()); };
}

Stage::~Stage() { root_.reset(); }

Clip* Stage::start(const std::string& rootClass) {
    auto def = library_.clip(rootClass);
    if (!def) {
        reportError("no clip class named " + rootClass);
        return nullptr;
    }
    root_.reset();
    captured_ = hovered_ = nullptr;
    root_ = std::make_unique<Clip>(*this, def);
    root_->setName("root");
    static_cast<DisplayObject*>(root_.get())->onAdded();
    markDirty();
    return root_.get();
}

void Stage::tick() {
    ++tick_;
    if (!root_) return;
    // Collect first: advancing a clip creates and discards others.
    std::vector<std::pair<Clip*, std::weak_ptr<const void>>> clips;
    std::vector<const DisplayObject*> todo{root_.get()};
    while (!todo.empty()) {
        const DisplayObject* n = todo.back();
        todo.pop_back();
        if (n->kind() == Kind::Clip) {
            auto* c = const_cast<Clip*>(static_cast<const Clip*>(n));
            clips.emplace_back(c, c->life());
        }
        const auto kids = n->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(it->get());
    }
    for (auto& [clip, life] : clips)
        if (!life.expired() && clip->bornOnTick() < tick_ && clip->arrivedOnTick() < tick_) clip->advance();
    // A clip that moved may have slid a button under a still pointer; the next
    // pointer event settles that, as a user would expect.
}

Button* Stage::hitIn(const DisplayObject& node, Point p, const Affine& parent) const {
    const Affine m = parent * node.localMatrix();
    if (node.kind() == Kind::Button) {
        const auto& b = static_cast<const Button&>(node);
        if (auto inv = m.inverted(); inv && b.hits(inv->apply(p))) return const_cast<Button*>(&b);
        return nullptr;
    }
    const auto kids = node.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (Button* hit = hitIn(**it, p, m)) return hit;
    return nullptr;
}

Button* Stage::hitTest(Point p) const {
    // Nothing outside the stage takes the pointer: that is where controls are put away.
    if (!root_ || p.x < 0 || p.y < 0 || p.x > width_ || p.y > height_) return nullptr;
    return hitIn(*root_, p, Affine{});
}

Button* Stage::pointerDown(Point p) {
    Button* hit = hitTest(p);
    // A press can land away from the hovered button (a touch, a jump under a still pointer).
    if (hovered_ && hovered_ != hit) {
        const auto hitLife = hit ? hit->life() : std::weak_ptr<const void>{};
        hovered_->setState(ButtonState::Up);
        if (hit && hitLife.expired()) hit = nullptr;
    }
    hovered_ = hit;
    if (!hit) return nullptr;
    captured_ = hit;
    auto life = hit->life();
    hit->setState(ButtonState::Down);
    if (!life.expired()) hit->fire(ButtonEvent::Press);
    return life.expired() ? nullptr : hit;
}

Button* Stage::pointerMove(Point p) {
    Button* hit = hitTest(p);
    const auto hitLife = hit ? hit->life() : std::weak_ptr<const void>{};
    // A state change rebuilds the button's face, and a clip starting there may rebuild more.
    const auto gone = [&] { return hit && hitLife.expired(); };
    if (captured_) {
        // While held, only the pressed button reacts: down inside, up outside.
        captured_->setState(hit == captured_ ? ButtonState::Down : ButtonState::Up);
        hovered_ = gone() ? nullptr : hit;
        return hovered_;
    }
    if (hovered_ != hit) {
        if (hovered_) hovered_->setState(ButtonState::Up);
        if (gone()) hit = nullptr;
        hovered_ = hit;
    }
    if (hit) hit->setState(ButtonState::Over);
    return gone() ? nullptr : hit;
}

Button* Stage::pointerUp(Point p) {
    Button* hit = hitTest(p);
    Button* pressed = captured_;
    captured_ = nullptr;
    if (pressed) {
        auto life = pressed->life();
        const bool inside = hit == pressed;
        pressed->setState(inside ? ButtonState::Over : ButtonState::Up);
        if (!life.expired()) pressed->fire(ButtonEvent::Release);
        if (inside && !life.expired()) pressed->fire(ButtonEvent::Click);
    }
    // The release may have rebuilt the screen: settle hover on what is there now.
    hit = hitTest(p);
    const auto hitLife = hit ? hit->life() : std::weak_ptr<const void>{};
    if (hovered_ && hovered_ != hit) hovered_->setState(ButtonState::Up);
    if (hit && hitLife.expired()) hit = nullptr;
    hovered_ = hit;
    if (hit) hit->setState(ButtonState::Over);
    return hit && !hitLife.expired() ? hit : nullptr;
}

Cursor Stage::cursor() const {
    // What is under the pointer decides, even while another button holds the capture.
    return hovered_ && hovered_->isLive() ? Cursor::Hand : Cursor::Arrow;
}

void Stage::draw(Canvas& canvas) const {
    if (root_) root_->draw(canvas);
}

bool Stage::takeDirty() {
    const bool d = dirty_;
    dirty_ = false;
    return d;
}

void Stage::reportError(const std::string& message) {
    if (errorSink_) errorSink_(message);
}

void Stage::forget(const DisplayObject* node) {
    if (captured_ == node) captured_ = nullptr;
    if (hovered_ == node) hovered_ = nullptr;
}

}  // namespace stage
