// The summary's pages turn as every pager's do; each page puts its numerals in place.

#include "summary/Behaviours.h"

#include "shell/Pager.h"
#include "summary/Numerals.h"

namespace summary {

void registerBehaviours(stage::Library& library, const shell::Section& section) {
    if (section.pager) shell::registerPager(library, *section.pager, placeNumerals);
}

}  // namespace summary
