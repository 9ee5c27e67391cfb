#pragma once
// The summary pager's page actions and controls.

#include "stage/Library.h"

namespace summary {

inline constexpr const char* pagerClass = "Symbol1_16";
inline constexpr int pageCount = 11;

void registerBehaviours(stage::Library& library);

}  // namespace summary
