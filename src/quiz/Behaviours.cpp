#include "quiz/Behaviours.h"

namespace quiz {

void registerBehaviours(stage::Library& library) {
    registerPager(library);
    registerWidget(library);
    registerGapFill(library);
}

}  // namespace quiz
