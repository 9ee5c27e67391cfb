// The summary's and the questions' pages as a pupil turns them: the counter of where
// they are, the swipe of a finger across the page, and the touch targets of the two
// controls. Both sections run the same cases.

#include "shell/Pager.h"

#include <cmath>
#include <string>
#include <vector>

#include "LessonFixture.h"
#include "app/Sections.h"
#include "stage/Button.h"
#include "stage/Clip.h"

namespace {

using stage::TouchPhase;

class PagerTest : public LessonTest {
protected:
    const shell::Section& section(std::string_view name) {
        const shell::Section* s = app::sectionNamed(name);
        EXPECT_TRUE(s && s->pager) << name;
        return *s;
    }
    // The section shown, its pager on its first page.
    stage::Clip& enter(const shell::Section& s) {
        click(std::string(s.forward));
        tick(2);
        return pager(s);
    }
    stage::Clip& pager(const shell::Section& s) { return *get<stage::Clip>(std::string(s.pager->instance)); }
    std::string path(const shell::Section& s, std::string_view control) {
        return std::string(s.pager->instance) + "/" + std::string(control);
    }
    std::string counter(const shell::Section& s) {
        auto* t = get<text::TextBlock>(path(s, shell::counterName));
        return t ? t->text() : "";
    }
    // A finger drawn from `from` to `to` in a few moves, then lifted.
    void swipe(stage::Point from, stage::Point to) {
        stage().touch(7, TouchPhase::Down, from);
        for (int i = 1; i <= 4; ++i)
            stage().touch(7, TouchPhase::Move,
                          {from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4});
        stage().touch(7, TouchPhase::Up, to);
    }
    void swipeRightward(stage::Point at) { swipe(at, {at.x + 200, at.y + 10}); }
    void swipeLeftward(stage::Point at) { swipe(at, {at.x - 200, at.y - 10}); }
};

constexpr stage::Point onThePage{512, 440};

}  // namespace

TEST_F(PagerTest, TheCounterSaysWhereThePupilIsInArabicIndicDigits) {
    struct Case {
        const char* section;
        int steps;  // Next presses from the first page
        const char* shown;
    };
    for (const Case& c : {Case{"summary", 0, "صفحة ١ من ١١"}, Case{"summary", 2, "صفحة ٣ من ١١"},
                          Case{"summary", 10, "صفحة ١١ من ١١"}, Case{"questions", 0, "السؤال ١ من ٢٠"},
                          Case{"questions", 4, "السؤال ٥ من ٢٠"}, Case{"questions", 9, "السؤال ١٠ من ٢٠"},
                          Case{"questions", 19, "السؤال ٢٠ من ٢٠"}}) {
        SCOPED_TRACE(std::string(c.section) + " +" + std::to_string(c.steps));
        const auto& s = section(c.section);
        enter(s);
        for (int i = 0; i < c.steps; ++i) click(path(s, shell::nextControl));
        EXPECT_EQ(counter(s), c.shown);
        // Back one page and forward again: the counter follows both ways.
        if (c.steps > 0) {
            click(path(s, shell::previousControl));
            EXPECT_NE(counter(s), c.shown);
            click(path(s, shell::nextControl));
            EXPECT_EQ(counter(s), c.shown);
        }
        root().gotoAndPlay(1);
    }
}

// Rightwards to the next page, as an Arabic book turns; leftwards back. Never past
// either end, and never onto the questions' lead-in frame.
TEST_F(PagerTest, ASwipeTurnsThePageAsAnArabicBookTurns) {
    for (const char* name : {"summary", "questions"}) {
        SCOPED_TRACE(name);
        const auto& s = section(name);
        stage::Clip& p = enter(s);
        const int first = s.pager->firstPage, last = p.totalFrames();
        swipeLeftward(onThePage);
        EXPECT_EQ(p.currentFrame(), first) << "nothing before the first page";
        swipeRightward(onThePage);
        EXPECT_EQ(p.currentFrame(), first + 1);
        swipeRightward(onThePage);
        EXPECT_EQ(p.currentFrame(), first + 2);
        swipeLeftward(onThePage);
        EXPECT_EQ(p.currentFrame(), first + 1);
        while (p.currentFrame() < last) swipeRightward(onThePage);
        swipeRightward(onThePage);
        EXPECT_EQ(p.currentFrame(), last) << "nothing after the last page";
        EXPECT_FALSE(p.isPlaying());
        // Short of the distance, or too steep, a drawn finger turns nothing.
        swipe(onThePage, {onThePage.x - 30, onThePage.y});
        swipe(onThePage, {onThePage.x - 120, onThePage.y + 150});
        EXPECT_EQ(p.currentFrame(), last);
        // Across the menu strip, outside the page, nothing turns either.
        swipe({700, 120}, {400, 120});
        EXPECT_EQ(p.currentFrame(), last);
        root().gotoAndPlay(1);
    }
}

// A swipe that starts on a control lets it go without its click; a short tap stays a tap.
TEST_F(PagerTest, ASwipeClicksNothingItStartedOnAndATapStaysATap) {
    const auto& s = section("questions");
    stage::Clip& p = enter(s);
    const std::string widget = find("quiz/wrr_31") ? "quiz/wrr_31" : "quiz/wrr_25";
    const stage::Point tick = *app::pointAt(*find(widget + "/btwr"));

    stage().touch(3, TouchPhase::Down, tick);
    EXPECT_EQ(get<stage::Button>(widget + "/btwr")->state(), stage::ButtonState::Down);
    stage().touch(3, TouchPhase::Move, {tick.x + 100, tick.y});
    EXPECT_EQ(get<stage::Button>(widget + "/btwr")->state(), stage::ButtonState::Up);
    stage().touch(3, TouchPhase::Move, {tick.x, tick.y});  // back over it before the lift
    stage().touch(3, TouchPhase::Up, {tick.x + 150, tick.y});
    EXPECT_TRUE(sound.events().empty()) << "the tick was not answered";
    ASSERT_EQ(p.currentFrame(), 3);

    // Back on the first page, a finger that shakes a little on the tick answers it.
    click(path(s, shell::previousControl));
    const std::string fresh = find("quiz/wrr_31") ? "quiz/wrr_31" : "quiz/wrr_25";
    swipe(tick, {tick.x + 8, tick.y + 3});
    EXPECT_EQ(get<stage::Clip>(fresh)->currentFrame(), 3);
    EXPECT_EQ(p.currentFrame(), 2);

    // A swipe that starts on Next turns the page once: Next's own click does not run too.
    const stage::Point next = *app::pointAt(*find(path(s, shell::nextControl)));
    swipeRightward(next);
    EXPECT_EQ(p.currentFrame(), 3);
    swipe(next, {next.x - 100, next.y});
    EXPECT_EQ(p.currentFrame(), 2);
}

TEST_F(PagerTest, PreviousIsAsLargeATargetAsNextAndBothFitAFinger) {
    // About 9 mm on a 10-inch 1280x800 tablet, where the lesson is shown 800/768 times its size.
    const double ppi = std::hypot(1280.0, 800.0) / 10;
    const double nineMillimetres = 9 / 25.4 * ppi / (800.0 / 768);
    for (const char* name : {"summary", "questions"}) {
        SCOPED_TRACE(name);
        const auto& s = section(name);
        enter(s);
        click(path(s, shell::nextControl));  // Previous shows from the second page
        const auto size = [&](std::string_view control) {
            const auto area = get<stage::Button>(path(s, control))->hitArea();
            stage::Rect all = area.at(0);
            for (const auto& r : area) all = all.united(r);
            return all;
        };
        const stage::Rect next = size(shell::nextControl), previous = size(shell::previousControl);
        EXPECT_GE(previous.width(), next.width());
        EXPECT_GE(previous.height(), next.height());
        EXPECT_GE(std::min(next.width(), next.height()), nineMillimetres);
        root().gotoAndPlay(1);
    }
}

TEST_F(PagerTest, TheLastQuestionShowsNoNextThatWouldDoNothing) {
    const auto& s = section("questions");
    stage::Clip& p = enter(s);
    while (p.currentFrame() < p.totalFrames() - 1) click(path(s, shell::nextControl));
    const stage::Point where = *app::pointAt(*find(path(s, shell::nextControl)));
    click(path(s, shell::nextControl));
    ASSERT_EQ(p.currentFrame(), p.totalFrames());
    EXPECT_EQ(find(path(s, shell::nextControl)), nullptr);
    stage().pointerMove(where);
    EXPECT_EQ(stage().cursor(), stage::Cursor::Arrow);
    EXPECT_EQ(stage().hitTest(where), nullptr);
    EXPECT_TRUE(get<stage::Button>(path(s, shell::previousControl))->isLive());
}

// A word that shows only under the pointer would never show on a tablet; while a
// finger presses the button it must show too.
TEST_F(PagerTest, EveryWordShownUnderThePointerAlsoShowsWhilePressed) {
    const auto& lib = headless->session.library();
    int found = 0;
    for (const auto& name : lib.classNames()) {
        const auto def = lib.button(name);
        if (!def) continue;
        const auto texts = [&](stage::ButtonState state) {
            int n = 0;
            for (const auto& p : def->placements)
                if ((p.states & unsigned(state)) &&
                    dynamic_cast<const text::TextBlockSymbol*>(p.symbol.get()))
                    ++n;
            return n;
        };
        if (texts(stage::ButtonState::Over) > texts(stage::ButtonState::Up)) ++found;
        EXPECT_GE(texts(stage::ButtonState::Down), texts(stage::ButtonState::Over)) << name;
    }
    EXPECT_GE(found, 1);  // the summary's Next
}
