#pragma once
// Immutable definitions: what a clip class, a button class or a picture is.
// Instances are built from them by the frame rules and never change them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stage/Geometry.h"

namespace stage {

class DisplayObject;
class Stage;

enum class ButtonState : unsigned { Up = 1, Over = 2, Down = 4 };
constexpr unsigned allButtonStates = 7;

// Anything a placement can instantiate: a clip class, a button class, a picture, a text block.
class Symbol {
public:
    virtual ~Symbol() = default;
    virtual std::unique_ptr<DisplayObject> instantiate(Stage& stage) const = 0;
};

enum class Ease { Linear, In, Out, InOut };

struct Key {
    int frame = 1;  // owner's frame, from 1
    Transform value;
    Ease ease = Ease::Linear;  // shape of the motion from this key to the next
};

// One content of an owner: bound to a frame range (clips) or to button states (buttons).
struct Placement {
    std::string name;  // instance name; empty for anonymous contents
    int first = 1;     // first frame, inclusive
    int last = 1;      // last frame, inclusive
    unsigned states = allButtonStates;
    Transform initial;      // where the layout puts it on entering the range
    std::vector<Key> keys;  // sorted by frame; the layout's motion inside the range
    std::shared_ptr<const Symbol> symbol;

    bool covers(int frame) const { return frame >= first && frame <= last; }
    // The layout's transform on `frame`: keys interpolated, or the initial one.
    Transform at(int frame) const;
};

struct ClipDef {
    std::string className;
    int frames = 1;
    std::map<std::string, int> labels;  // label -> frame
    std::vector<Placement> placements;  // in display order, back to front
    std::string source;                 // where the definition was read, for messages

    std::optional<int> frameOf(const std::string& label) const;
    std::optional<std::string> labelOn(int frame) const;
};

struct ButtonDef {
    std::string className;
    std::vector<Placement> placements;  // bound by `states`
    std::vector<Rect> hitArea;          // button's own coordinates; empty: the up state's bounds
    std::string source;
};

// A picture: named vector artwork, or a plain rounded box drawn directly.
struct PictureDef {
    std::string art;  // artwork name, resolved by the renderer; empty for a plain box
    Rect box;         // where it is drawn in its own coordinates
    double radius = 0;
    std::optional<Color> fill;
    std::optional<Color> stroke;
    double strokeWidth = 0;
};

}  // namespace stage
