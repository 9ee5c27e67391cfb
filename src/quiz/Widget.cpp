// The true/false answer widget. Frame 1 waits with both marks live; the tick leads
// to frame 3 and the cross to frame 2, and the sound says whether that was right.
// Before its own sound it cuts every sound still playing, a gap-fill item's too.

#include "quiz/Behaviours.h"
#include "stage/Lookup.h"

namespace quiz {

namespace {

void answer(stage::Clip& widget, const std::string& sound, int frame) {
    if (auto* s = widget.stage().services().sound) {
        s->stopAll();
        s->play(sound);
    }
    widget.gotoAndStop(frame);
}

}  // namespace

void registerWidget(stage::Library& library) {
    struct Variant {
        const char* cls;
        const char* tickSound;
        const char* crossSound;
    };
    for (const Variant& v :
         {Variant{trueWidgetClass, "true1", "wrong"}, Variant{falseWidgetClass, "wrong", "true1"}}) {
        const std::string tick = v.tickSound, cross = v.crossSound;
        library.setAction(v.cls, 1, [tick, cross](stage::Clip& widget) {
            widget.stop();
            onClick(widget, "btwr", "mm", [&widget, tick] { answer(widget, tick, 3); });
            onClick(widget, "bterr", "mmr", [&widget, cross] { answer(widget, cross, 2); });
        });
        library.setAction(v.cls, 2, [](stage::Clip& widget) { widget.stop(); });
        library.setAction(v.cls, 3, [](stage::Clip& widget) { widget.stop(); });
    }
}

}  // namespace quiz
