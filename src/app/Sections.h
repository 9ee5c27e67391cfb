#pragma once
// Every behaviour of the lesson: the shell's and each section's.

#include "stage/Library.h"

namespace app {

void registerLessonBehaviours(stage::Library& library);

}  // namespace app
