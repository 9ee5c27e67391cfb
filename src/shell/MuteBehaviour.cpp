// The mute control in the lesson's frame: frame 1 while the sound is on, 2 while
// it is muted. The state is the lesson's mute, not the control's, so a control
// made anew shows it and the driver or the command line may change it too.

#include "shell/Behaviours.h"
#include "stage/Lookup.h"

namespace shell {

namespace {

constexpr const char* controlClass = "muteControl_70";
constexpr const char* controlName = "mute";

int frameFor(bool muted) { return muted ? 2 : 1; }

void show(stage::Clip& control) {
    const auto* mute = control.stage().services().mute;
    control.gotoAndStop(frameFor(mute && mute->muted()));
}

}  // namespace

void setMuted(stage::Stage& stage, bool muted) {
    auto* mute = stage.services().mute;
    if (!mute) return;
    mute->setMuted(muted);
    if (stage.root())
        if (auto* control = stage.root()->childAs<stage::Clip>(controlName)) show(*control);
}

void toggleMute(stage::Stage& stage) {
    const auto* mute = stage.services().mute;
    setMuted(stage, !(mute && mute->muted()));
}

void registerMuteBehaviour(stage::Library& library) {
    for (int frame : {1, 2}) {
        library.setAction(controlClass, frame, [frame](stage::Clip& control) {
            const auto* mute = control.stage().services().mute;
            if (frameFor(mute && mute->muted()) != frame) return show(control);
            control.stop();
            onClick(control, "muteButton", "mute", [&control] { toggleMute(control.stage()); });
        });
    }
}

}  // namespace shell
