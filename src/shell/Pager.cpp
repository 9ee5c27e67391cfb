/*
 * Makes each page of a clip an action on its own frame, from the layout's first page to the clip's
 * last frame. Entering such a frame stops the clip, ties clicks, arrow keys and swipes to the two
 * controls it holds, then refreshes the counter. A swipe fires the control's click handler, so
 * stepping a frame stays in one place.
 */
#include "shell/Pager.h"

#include <algorithm>

#include "stage/Button.h"
#include "stage/Stage.h"
#include "text/TextBlock.h"

namespace shell {

namespace {

stage::Button* control(stage::Clip& pager, std::string_view name) {
    return pager.childAs<stage::Button>(name);
}

// `step` is the frame move the click makes. The handler keeps a reference to `pager`, so it must
// not run after that clip is gone.
void bindStep(stage::Clip& pager, std::string_view name, std::string id, void (stage::Clip::*step)()) {
    if (auto* b = control(pager, name))
        b->bind(stage::ButtonEvent::Click, std::move(id), [&pager, step] { (pager.*step)(); });
}

// A swipe is a click on the control of its way, so it can do nothing the control
// could not: none where the control is absent (before the first page, past the last).
void swiped(stage::Clip& pager, stage::SwipeWay way) {
    auto* b = control(pager, way == stage::SwipeWay::Rightward ? nextControl : previousControl);
    if (b && b->hasHandler(stage::ButtonEvent::Click)) b->fire(stage::ButtonEvent::Click);
}

void showCounter(stage::Clip& pager, const PagerLayout& layout) {
    auto* counter = pager.childAs<text::TextBlock>(counterName);
    if (!counter) {
        pager.stage().reportOnce("clip " + pager.className() + ": no text block named " +
                                 std::string(counterName) + " to show the page's number");
        return;
    }
    // Both ends count, hence the + 1: with first page 2 and 12 frames there are 11 pages, and
    // frame 4 is page 3.
    const int pages = pager.totalFrames() - layout.firstPage + 1;
    counter->setText(counterText(layout.pageWord, pager.currentFrame() - layout.firstPage + 1, pages));
}

}  // namespace

std::string arabicIndic(int n) {
    std::string digits = std::to_string(n), out;
    for (char c : digits) {
        // The minus sign of a negative number passes through unchanged.
        if (c < '0' || c > '9') {
            out += c;
            continue;
        }
        // U+0660 + d, in UTF-8.
        out += char(0xD9);
        // The digit 3 gives D9 A3; 9 ends at A9, so the lead byte never changes.
        out += char(0xA0 + (c - '0'));
    }
    return out;
}

std::string counterText(std::string_view word, int page, int pages) {
    return std::string(word) + " " + arabicIndic(page) + " من " + arabicIndic(pages);
}

int pageCount(const stage::Library& library, const PagerLayout& pager) {
    const auto def = library.clip(std::string(pager.clip));
    // A clip that ends before its first page counts 0, not a negative number.
    return def ? std::max(0, def->frames - pager.firstPage + 1) : 0;
}

void registerPager(stage::Library& library, const PagerLayout& layout,
                   const std::function<void(stage::Clip&)>& onPage) {
    // At least the first page: a pager the data lacks is then reported with the other behaviours.
    const int last = layout.firstPage + std::max(1, pageCount(library, layout)) - 1;
    for (int page = layout.firstPage; page <= last; ++page) {
        // `layout` is held by reference, `onPage` copied into each action.
        library.setAction(std::string(layout.clip), page, [&layout, onPage](stage::Clip& pager) {
            pager.stop();
            bindStep(pager, nextControl, "next", &stage::Clip::nextFrame);
            bindStep(pager, previousControl, "previous", &stage::Clip::prevFrame);
            auto& keys = pager.stage().focus();
            keys.bindClick(pager, stage::KeyId::Left, std::string(nextControl));
            keys.bindClick(pager, stage::KeyId::Right, std::string(previousControl));
            pager.stage().swipes().bind(pager, [&pager](stage::SwipeWay way) { swiped(pager, way); });
            showCounter(pager, layout);
            if (onPage) onPage(pager);
        });
    }
}

}  // namespace shell
