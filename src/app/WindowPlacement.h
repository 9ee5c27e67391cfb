#pragma once
// Where the lesson's window goes: the display it fills and the window Esc leaves.
// Plain arithmetic over the displays' rectangles (in SDL's screen coordinates), apart
// from SDL so that every case can be checked without a second screen.

#include <optional>
#include <span>
#include <string>

namespace app {

struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
};

struct DisplayChoice {
    int index = 0;     // into the displays given
    std::string note;  // a line for a person when the display asked for does not exist
};

// Display `asked` (counted from 1), or with none asked (0) the one holding the pointer,
// else the first.
DisplayChoice chooseDisplay(std::span<const ScreenRect> displays, int asked,
                            std::optional<ScreenPoint> pointer);

// The window of --windowed and of Esc: the lesson's proportions, no larger than its design
// size nor than 80 % of `usable` each way, centred in `usable`.
ScreenRect windowedRect(const ScreenRect& usable);

}  // namespace app
