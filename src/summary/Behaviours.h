#pragma once
// The summary pager's page actions and controls.

#include "stage/Library.h"

namespace summary {

void registerBehaviours(stage::Library& library);

}  // namespace summary
