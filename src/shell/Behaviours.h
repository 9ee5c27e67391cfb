#pragma once
// Frame actions of the lesson's classes, registered by class name and frame.

#include "stage/Library.h"
#include "stage/Services.h"

namespace shell {

void registerBehaviours(stage::Library& library);
void registerRootBehaviour(stage::Library& library);
void registerMenuBehaviour(stage::Library& library);
void registerPanelBehaviour(stage::Library& library);
void registerMuteBehaviour(stage::Library& library);

// Mutes or unmutes every sound, and shows it on the mute control wherever it stands.
void setMuted(stage::Stage& stage, bool muted);
void toggleMute(stage::Stage& stage);

// Ends the lesson the way the platform expects.
void quitLesson(stage::Platform& platform);

}  // namespace shell
