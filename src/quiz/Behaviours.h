#pragma once
// The quiz pager, the true/false widget and the gap-fill item.

#include "stage/Library.h"

namespace quiz {

void registerBehaviours(stage::Library& library);

}  // namespace quiz
