#pragma once
// A three-state button. It does nothing by itself: the clip that holds it binds
// handlers, keyed by event and handler identity so that binding twice keeps one.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stage/Definitions.h"
#include "stage/DisplayObject.h"

namespace stage {

enum class ButtonEvent { Press, Click, Release };
const char* toString(ButtonEvent e);
const char* toString(ButtonState s);

class Button : public DisplayObject {
public:
    Button(Stage& stage, std::shared_ptr<const ButtonDef> def);
    const char* kindName() const override { return "button"; }
    // state, and the events that have a bound handler.
    void describe(Facts& facts) const override;

    const ButtonDef& definition() const { return *def_; }
    ButtonState state() const { return state_; }
    void setState(ButtonState s);

    using Handler = std::function<void()>;
    void bind(ButtonEvent event, std::string id, Handler handler);
    bool hasHandler(ButtonEvent event) const;
    bool isLive() const { return !handlers_.empty(); }
    std::vector<ButtonEvent> boundEvents() const;
    // Runs the handlers of `event`. A handler may discard this button; the rest then do not run.
    void fire(ButtonEvent event);

    // Hit area in this button's coordinates: the definition's, or else the up state's
    // bounds, which stay put while the over and down faces show.
    std::vector<Rect> hitArea() const;
    bool hits(Point local) const;

    // Over while hovered; down while pressed and the pointer is inside; the click
    // fires only on a release inside.
    DisplayObject* pointerTarget(Point local) override { return hits(local) ? this : nullptr; }
    void pointerOver(Point) override { setState(ButtonState::Over); }
    void pointerLeft() override { setState(ButtonState::Up); }
    void pointerPressed(Point) override;
    void pointerDragged(Point, bool inside) override {
        setState(inside ? ButtonState::Down : ButtonState::Up);
    }
    void pointerReleased(Point, bool inside) override;
    Cursor cursor() const override { return isLive() ? Cursor::Hand : Cursor::Arrow; }

protected:
    void onAdded() override;

private:
    void rebuild();

    std::shared_ptr<const ButtonDef> def_;
    ButtonState state_ = ButtonState::Up;
    std::optional<Rect> upBounds_;  // taken on leaving the up state
    std::map<std::pair<ButtonEvent, std::string>, Handler> handlers_;
};

class ButtonSymbol : public Symbol {
public:
    explicit ButtonSymbol(std::shared_ptr<const ButtonDef> def) : def_(std::move(def)) {}
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override;

private:
    std::shared_ptr<const ButtonDef> def_;
};

}  // namespace stage
