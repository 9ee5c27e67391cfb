#pragma once
// Frame actions of the lesson's classes, registered by class name and frame.

#include "shell/Section.h"
#include "stage/Clip.h"
#include "stage/Library.h"
#include "stage/Services.h"

namespace shell {

// Node classes written in C++, registered before the data is read.
void registerNodeClasses(stage::Library& library);
// The root's screens, the menu and the panels of `sections`, from the data as read.
void registerBehaviours(stage::Library& library, Sections sections);
void registerRootBehaviour(stage::Library& library, Sections sections);
void registerMenuBehaviour(stage::Library& library, Sections sections);
void registerPanelBehaviour(stage::Library& library, Sections sections);
void registerMuteBehaviour(stage::Library& library);

// Mutes or unmutes every sound, and shows it on the mute control wherever it stands.
void setMuted(stage::Stage& stage, bool muted);
void toggleMute(stage::Stage& stage);

// Keeps a section's content out of sight until its panel has opened; the root calls
// it once a section's frame holds both.
void holdSectionContent(stage::Clip& root, Sections sections);

// The last frame of a clip class as read, or 1 when the data lacks it (a behaviour
// registered there is then reported with the missing class).
int lastFrame(const stage::Library& library, std::string_view clipClass);

// What the root does on entering the home screen and the textbook, beyond its menu.
void enterHome(stage::Clip& root);
void enterTextbook(stage::Clip& root);

// Ends the lesson the way the platform expects.
void quitLesson(stage::Platform& platform);

}  // namespace shell
