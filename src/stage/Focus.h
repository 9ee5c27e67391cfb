#pragma once
// The keyboard's way into the lesson: a focus that Tab moves through the live
// controls of the screen in Arabic reading order, Enter and Space that click the
// focused control, and shortcut keys that a clip binds for as long as it lives.
// Every key acts through the pointer's own handlers, so it can do nothing a click
// could not.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Canvas.h"
#include "stage/Geometry.h"

namespace stage {

class DisplayObject;
class Stage;

enum class KeyId {
    Tab,
    Enter,
    Space,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Plus,
    Minus,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Escape
};

struct KeyPress {
    KeyId key = KeyId::Tab;
    bool shift = false;
};

// "Tab", "Shift+Tab", "Enter", "0" ...; nullopt for a name it does not know.
std::optional<KeyPress> keyNamed(std::string_view name);
const char* toString(KeyId key);
// Every name keyNamed() takes, for messages and documentation.
std::string keyNames();

// A node that holds several controls of its own (a list of tiles) says where they are,
// in its own coordinates; a click at a part's centre must reach that part.
class FocusParts {
public:
    virtual ~FocusParts();
    virtual std::vector<Rect> focusParts() const = 0;
};

// One place the focus can stand: a node, the part of it (0 for a button), and the
// area a click takes there, in lesson coordinates.
struct FocusTarget {
    DisplayObject* node = nullptr;
    int part = 0;
    Rect area;
};

class Focus {
public:
    explicit Focus(Stage& stage) : stage_(stage) {}

    // The live controls of the screen in reading order: rows from top to bottom, each
    // row from right to left. Live: a bound button, or a part of a FocusParts node,
    // that a click at its centre would reach (so neither off the stage nor covered).
    std::vector<FocusTarget> targets() const;
    std::optional<FocusTarget> current() const;

    // A key going down. Tab and Shift+Tab move the focus, Enter and Space click the
    // focused control, any other key runs the shortcut bound to it. True when the key
    // did something.
    bool keyDown(KeyPress key);

    // A shortcut: `action` runs when `key` goes down while `owner` lives, and returns
    // whether it acted. Binding the same id again replaces it. The latest binding of a
    // key is tried first.
    using Shortcut = std::function<bool()>;
    void bindKey(const DisplayObject& owner, KeyId key, std::string id, Shortcut action);
    // The shortcut most shortcuts are: a click on `owner`'s child named `control`,
    // looked up when the key goes down, and only when a click would reach it.
    void bindClick(const DisplayObject& owner, KeyId key, const std::string& control);

    // Press and release at the centre of `node`'s clickable area (a part, for a
    // FocusParts node) through the stage's pointer path, as a click would. False
    // when a click there would not reach it.
    bool click(DisplayObject& node, int part = 0);
    // A press on `node`, a move by `delta` (lesson pixels) and a release, handed to
    // the node itself, as a drag that starts and ends on it would be.
    bool drag(DisplayObject& node, Point delta);

    // The host's hooks: a pointer press hides the ring until the next Tab; after each
    // tick, focus whose control went moves to the nearest live one, or to nothing.
    void pointerPressed();
    void settle();
    void forget(const DisplayObject* node);

    // Bands of the screen, in lesson coordinates, whose controls come after all the
    // others, band by band in the order given: a screen's frame (its menu, its header)
    // after the page's own controls. A control belongs to the first band holding its centre.
    void setTrailingBands(std::vector<Rect> bands) { bands_ = std::move(bands); }

    // The ring round the focused control, drawn over everything, and where it lies.
    // Amber between two dark lines, in a white halo: unlike any outline of the lesson's
    // own, which are single lines of one colour.
    std::optional<Rect> ringArea() const;
    void drawRing(Canvas& canvas) const;
    static constexpr double ringWidth = 6;   // lesson pixels, the dark lines and the amber between
    static constexpr double coreWidth = 3;   // the amber line
    static constexpr double haloWidth = 2;   // the white line each side of it all
    static constexpr double ringMargin = 1;  // between the control's area and the ring
    static constexpr double ringRadius = 10;
    static constexpr Color ringColor{26, 26, 26, 255};
    static constexpr Color coreColor{255, 176, 0, 255};
    static constexpr Color haloColor{255, 255, 255, 235};

private:
    struct Held {
        DisplayObject* node = nullptr;
        std::weak_ptr<const void> life;
        int part = 0;
        Rect area;  // where it last was, for finding the nearest when it goes
    };
    struct Binding {
        const DisplayObject* owner;
        std::weak_ptr<const void> life;
        KeyId key;
        std::string id;
        Shortcut action;
    };

    void moveTo(std::optional<FocusTarget> target);
    void damageRing();
    std::optional<FocusTarget> findHeld(const std::vector<FocusTarget>& all) const;

    Stage& stage_;
    std::optional<Held> held_;
    std::vector<Binding> bindings_;
    std::vector<Rect> bands_;
    bool clicking_ = false;  // our own press, which must not hide the ring
};

}  // namespace stage
