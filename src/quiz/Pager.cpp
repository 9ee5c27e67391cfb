// The quiz's pages turn as every pager's do; a true/false page also puts the
// header's tick and cross, and its statement's figures, in their gaps.

#include "shell/Pager.h"

#include "quiz/Behaviours.h"
#include "quiz/Placing.h"

namespace quiz {

namespace {

constexpr int lastTrueFalsePage = 11;

void placeTrueFalse(stage::Clip& pager) {
    if (pager.currentFrame() > lastTrueFalsePage) return;
    placeHeaderMarks(pager);
    for (const auto& c : pager.children())
        if (auto* statement = dynamic_cast<stage::Clip*>(c.get())) placeFigures(*statement);
}

}  // namespace

void registerPager(stage::Library& library, const shell::PagerLayout& pager) {
    shell::registerPager(library, pager, placeTrueFalse);
}

}  // namespace quiz
