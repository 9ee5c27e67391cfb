/*
 * Picks a display by valid number, then by pointer, then falls back to the first, and separately
 * fits a centred window into a usable area; neither function keeps state.
 */
#include "app/WindowPlacement.h"

#include <algorithm>
#include <cmath>

#include "shell/Lesson.h"

namespace app {

DisplayChoice chooseDisplay(std::span<const ScreenRect> displays, int asked,
                            std::optional<ScreenPoint> pointer) {
    DisplayChoice c;
    if (asked > 0 && asked <= int(displays.size())) {
        c.index = asked - 1;
        return c;
    }
    // With two displays, asking for 3 sets the note but still goes on to the pointer search.
    if (asked > 0)
        c.note = "display " + std::to_string(asked) + " does not exist (there " +
                 (displays.size() == 1 ? std::string("is 1") : "are " + std::to_string(displays.size())) +
                 "); the lesson opens on the display that holds the pointer";
    if (pointer)
        for (std::size_t i = 0; i < displays.size(); ++i)
            if (displays[i].contains(pointer->x, pointer->y)) {
                c.index = int(i);
                return c;
            }
    return c;
}

ScreenRect windowedRect(const ScreenRect& usable) {
    const double aspect = shell::designWidth / shell::designHeight;
    int h = std::min(int(shell::designHeight), usable.h * 8 / 10);
    int w = int(std::lround(h * aspect));
    // In a narrow area the width taken from the height can pass 80 %; the width then leads, and
    // the height recomputed from it never grows.
    if (w > usable.w * 8 / 10) {
        w = usable.w * 8 / 10;
        h = int(std::lround(w / aspect));
    }
    // An empty area still yields a 1 by 1 window.
    w = std::max(w, 1);
    h = std::max(h, 1);
    return {usable.x + (usable.w - w) / 2, usable.y + (usable.h - h) / 2, w, h};
}

}  // namespace app
