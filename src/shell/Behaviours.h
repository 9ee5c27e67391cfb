#pragma once
// Frame actions of the lesson's classes, registered by class name and frame.

#include "stage/Library.h"
#include "stage/Services.h"

namespace shell {

void registerBehaviours(stage::Library& library);
void registerRootBehaviour(stage::Library& library);
void registerMenuBehaviour(stage::Library& library);
void registerPanelBehaviour(stage::Library& library);

// Ends the lesson the way the platform expects.
void quitLesson(stage::Platform& platform);

}  // namespace shell
