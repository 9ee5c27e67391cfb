#pragma once
// The summary: its pager's pages, with the numerals placed in their number gaps.

#include "shell/Section.h"
#include "stage/Library.h"

namespace summary {

void registerBehaviours(stage::Library& library, const shell::Section& section);

}  // namespace summary
