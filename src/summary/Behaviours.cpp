#include "summary/Behaviours.h"

namespace summary {

void registerBehaviours(stage::Library&) {}

}  // namespace summary
