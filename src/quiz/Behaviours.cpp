/*
 * Installs the quiz's clip actions, the pager's only if the section has one.
 */
#include "quiz/Behaviours.h"

namespace quiz {

void registerBehaviours(stage::Library& library, const shell::Section& section) {
    if (section.pager) registerPager(library, *section.pager);
    registerWidget(library);
    registerGapFill(library);
}

}  // namespace quiz
