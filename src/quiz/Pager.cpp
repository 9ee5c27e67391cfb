// The quiz pager: twenty pages, one question each, stepped by Next and Previous.
//
// Next is placed twice (frames 2-19 and 20 on) and Previous once (3 on). A control
// is created afresh whenever the pager enters its range, and that can happen on a
// frame other than the range's first: Previous from 20 lands on 19 with a new Next.
// So every page attaches the controls it holds; attaching twice keeps one binding.

#include "quiz/Behaviours.h"
#include "quiz/Placing.h"
#include "stage/Lookup.h"
#include "stage/Stage.h"

namespace quiz {

namespace {

constexpr int lastTrueFalsePage = 11;

void attachNext(stage::Clip& pager) {
    onClick(pager, "button_22", "next", [&pager] { pager.nextFrame(); });
}

void attachPrevious(stage::Clip& pager) {
    onClick(pager, "button_23", "previous", [&pager] { pager.prevFrame(); });
}

}  // namespace

void registerPager(stage::Library& library) {
    // Frame 1 has no action: the pager plays on to its first page.
    for (int page = 2; page <= pagerFrames; ++page) {
        library.setAction(pagerClass, page, [page](stage::Clip& pager) {
            if (page <= lastTrueFalsePage) placeHeaderMarks(pager);
            for (const auto& c : pager.children())
                if (auto* statement = dynamic_cast<stage::Clip*>(c.get());
                    statement && page <= lastTrueFalsePage)
                    placeFigures(*statement);
            if (page < pagerFrames) attachNext(pager);
            if (page >= 3) attachPrevious(pager);
            // Arabic pages turn leftwards: Left is Next, Right is Previous.
            pager.stage().focus().bindClick(pager, stage::KeyId::Left, "button_22");
            pager.stage().focus().bindClick(pager, stage::KeyId::Right, "button_23");
            pager.stop();
        });
    }
}

}  // namespace quiz
