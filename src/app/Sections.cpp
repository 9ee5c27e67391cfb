#include "app/Sections.h"

#include "quiz/Behaviours.h"
#include "shell/Behaviours.h"
#include "summary/Behaviours.h"

namespace app {

void registerLessonBehaviours(stage::Library& library) {
    shell::registerBehaviours(library);
    summary::registerBehaviours(library);
    quiz::registerBehaviours(library);
}

}  // namespace app
