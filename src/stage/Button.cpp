/*
 * Shows one of three faces and runs the handlers bound to its events. Pointer calls change the
 * state first, which swaps the children to that state's placements, and only then fire events.
 * Either step may end with the button discarded, so a life token is checked before the object is
 * touched again.
 */
#include "stage/Button.h"

#include "stage/Stage.h"

namespace stage {

const char* toString(ButtonEvent e) {
    switch (e) {
        case ButtonEvent::Press:
            return "press";
        case ButtonEvent::Click:
            return "click";
        case ButtonEvent::Release:
            return "release";
    }
    return "?";
}

const char* toString(ButtonState s) {
    switch (s) {
        case ButtonState::Up:
            return "up";
        case ButtonState::Over:
            return "over";
        case ButtonState::Down:
            return "down";
    }
    return "?";
}

Button::Button(Stage& stage, std::shared_ptr<const ButtonDef> def)
    : DisplayObject(stage, def->className), def_(std::move(def)) {}

void Button::describe(Facts& facts) const {
    facts.text("state", toString(state_));
    std::vector<std::string> events;
    for (auto e : boundEvents()) events.emplace_back(toString(e));
    facts.texts("handlers", events);
}

void Button::pointerPressed(Point) {
    const auto self = life();
    setState(ButtonState::Down);
    if (!self.expired()) fire(ButtonEvent::Press);
}

void Button::pointerReleased(Point, bool inside) {
    const auto self = life();
    setState(inside ? ButtonState::Over : ButtonState::Up);
    // Released inside, Release fires before Click; released outside, Release fires alone.
    if (!self.expired()) fire(ButtonEvent::Release);
    if (inside && !self.expired()) fire(ButtonEvent::Click);
}

void Button::onAdded() { rebuild(); }

void Button::setState(ButtonState s) {
    if (s == state_) return;
    // Measured before the state changes, while the up face's children are still in place;
    // hitArea() falls back on it in the other two states.
    if (state_ == ButtonState::Up) upBounds_ = bounds();
    state_ = s;
    rebuild();
}

void Button::rebuild() {
    const unsigned bit = static_cast<unsigned>(state_);
    // A state's value serves as a bit in each placement's mask, so one placement can belong to
    // several faces.
    syncPlacements(def_->placements, [bit](const Placement& p) { return (p.states & bit) != 0; });
}

void Button::bind(ButtonEvent event, std::string id, Handler handler) {
    // The map sorts by event and then id, so handlers of one event run in id order, not in the
    // order bound.
    handlers_[{event, std::move(id)}] = std::move(handler);
}

bool Button::hasHandler(ButtonEvent event) const {
    for (const auto& [key, h] : handlers_)
        if (key.first == event) return true;
    return false;
}

std::vector<ButtonEvent> Button::boundEvents() const {
    std::vector<ButtonEvent> out;
    for (auto e : {ButtonEvent::Press, ButtonEvent::Click, ButtonEvent::Release})
        if (hasHandler(e)) out.push_back(e);
    return out;
}

void Button::fire(ButtonEvent event) {
    // Copies are run, not the map's own entries: a handler may bind another or discard the button,
    // and either could upset a loop over the map.
    std::vector<Handler> due;
    for (const auto& [key, h] : handlers_)
        if (key.first == event) due.push_back(h);
    const auto self = life();
    for (const auto& h : due) {
        if (self.expired()) return;
        h();
    }
}

std::vector<Rect> Button::hitArea() const {
    if (!def_->hitArea.empty()) return def_->hitArea;
    const std::optional<Rect> b = state_ == ButtonState::Up ? bounds() : upBounds_;
    if (b) return {*b};
    return {};
}

bool Button::hits(Point local) const {
    for (const auto& r : hitArea())
        if (r.contains(local)) return true;
    return false;
}

std::unique_ptr<DisplayObject> ButtonSymbol::instantiate(Stage& stage) const {
    return std::make_unique<Button>(stage, def_);
}

}  // namespace stage
