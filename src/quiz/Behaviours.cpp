#include "quiz/Behaviours.h"

namespace quiz {

void registerBehaviours(stage::Library&) {}

}  // namespace quiz
