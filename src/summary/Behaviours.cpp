// The summary pager: every page stops; pages 1 and 10 bind Next, page 2 binds
// Previous. Next is drawn on pages 1 to 10 and Previous on 2 to 11, so the page
// that creates each control binds it, whichever way the pupil arrives.

#include "summary/Behaviours.h"

#include "stage/Lookup.h"
#include "stage/Stage.h"
#include "summary/Numerals.h"

namespace summary {

namespace {

void bindNext(stage::Clip& pager) {
    onClick(pager, "button_22", "next", [&pager] { pager.nextFrame(); });
}

void bindPrevious(stage::Clip& pager) {
    onClick(pager, "button_23", "previous", [&pager] { pager.prevFrame(); });
}

// Arabic pages turn leftwards: Left is Next, Right is Previous, each a click on its control.
void bindPageKeys(stage::Clip& pager) {
    auto& keys = pager.stage().focus();
    keys.bindClick(pager, stage::KeyId::Left, "button_22");
    keys.bindClick(pager, stage::KeyId::Right, "button_23");
}

}  // namespace

void registerBehaviours(stage::Library& library) {
    for (int page = 1; page <= pageCount; ++page) {
        library.setAction(pagerClass, page, [page](stage::Clip& pager) {
            pager.stop();
            if (page == 1 || page == 10) bindNext(pager);
            if (page == 2) bindPrevious(pager);
            bindPageKeys(pager);
            placeNumerals(pager);
        });
    }
}

}  // namespace summary
