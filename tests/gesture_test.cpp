// Wheel, pinch and double-tap on the textbook page: each moves the scale through the
// ten levels with zoomIn and zoomOut, keeps the page's point under the pointer or the
// fingers where it is, and leaves the origin within its limits once the gesture ends.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LessonFixture.h"
#include "app/Script.h"
#include "app/SdlServices.h"
#include "app/WindowInput.h"
#include "stage/Clip.h"
#include "text/TextBlock.h"

namespace {

using stage::Point;
using stage::TouchPhase;

// The common front of the stage paths in this file. It ends in a slash, so a child's name can be
// appended directly, as in viewer + "zoomin".
const std::string viewer = "mbk/myLoader/content/";
// Ten scales half a unit apart. The page opens at 2.8, the fourth, so a test has six levels above
// it and three below before it meets an end.
const std::vector<double> levels = {1.3, 1.8, 2.3, 2.8, 3.3, 3.8, 4.3, 4.8, 5.3, 5.8};

// Opens the lesson at the textbook page and gives each test short ways to make gestures and to
// read the page's transform. Positions come in two spaces: at() is in the viewer's own units,
// while taps, fingers and the wheel take lesson coordinates. One lesson pixel is two viewer units
// here, so a 30 pixel drag moves at().x from 400 to 460.
class GestureTest : public LessonTest {
protected:
    void SetUp() override {
        LessonTest::SetUp();
        headless->session.setApplicationDir(LESSON_APPLICATION_DIR);
        click("button_4");
        run(2);
        // Settling waits up to ten seconds for the page. The ticks before it let the click on
        // button_4 take effect, and the tick after it comes before the holder is looked up.
        ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
        run(1);
        ASSERT_NE(holder(), nullptr);
    }

    void run(int ticks) { tick(ticks); }
    const stage::DisplayObject* holder() { return find(viewer + "imageHolder"); }
    // This is a reference into the live object, looked up afresh on each call. A test that
    // compares before and after has to copy the Transform by value, otherwise it would compare the
    // object with itself.
    const stage::Transform& at() { return holder()->transform(); }
    // Reads the vertical scale alone; expectRules checks that the horizontal one equals it.
    double scale() { return at().scaleY; }
    std::string title() { return get<text::TextBlock>(viewer + "title_txt")->text(); }
    // The holder's own word, as a dump shows it (the module's classes stay in the module).
    bool dragging() {
        // A sink for describe that drops everything except the flag named "dragging". The answer
        // stays false if the holder never reports that flag, so the tests that expect true also
        // prove that it is reported.
        struct Flag : stage::Facts {
            bool dragging = false;
            void number(std::string_view, double) override {}
            void flag(std::string_view k, bool v) override {
                if (k == "dragging") dragging = v;
            }
            void text(std::string_view, std::string_view) override {}
            void null(std::string_view) override {}
            void texts(std::string_view, std::span<const std::string>) override {}
            void numbers(std::string_view, std::span<const double>) override {}
            void fields(std::string_view, const std::map<std::string, stage::Field>&) override {}
        } f;
        holder()->describe(f);
        return f.dragging;
    }
    // A point of the viewer's own space, in lesson coordinates.
    Point onView(double vx, double vy) { return holder()->parent()->globalMatrix().apply(Point{vx, vy}); }
    // The origin shifts whenever the page is dragged or zoomed about another point, so tests call
    // this again for each gesture unless they mean to keep the old place.
    Point origin() { return onView(at().x, at().y); }
    // The page's own point under a lesson point.
    Point pageUnder(Point p) { return holder()->toLocal(p).value(); }

    void tap(Point p) {
        stage().pointerDown(p);
        stage().pointerUp(p);
    }
    void finger(int id, TouchPhase phase, Point p) { stage().touch(id, phase, p); }

    // The viewer's rules once no gesture is under way.
    void expectRules() {
        // The limits below are in the viewer's units and bound the holder's origin, not the page's
        // edges. They hold only after a gesture has ended: a pinch may carry the origin past them
        // while the fingers are down.
        EXPECT_EQ(at().scaleX, at().scaleY);
        EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [&](double l) {
            return std::abs(l - scale()) < 1e-9;
        })) << scale();
        EXPECT_GE(at().x, 100);
        EXPECT_LE(at().x, 700);
        EXPECT_GE(at().y, 100);
        EXPECT_LE(at().y, 600);
        EXPECT_FALSE(dragging());
    }
};

void expectLevels(const std::vector<double>& seen, const std::vector<double>& expected) {
    // The sizes are checked first because the loop indexes expected by seen's length. A fatal
    // failure here returns from this helper only, not from the test that called it.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-9) << "step " << i;
}

// Both lists run one step past the last level, so the repeated 5.8 and 1.3 check that a step at an
// end changes nothing. The first starts from the opening 2.8 and the second from the top that the
// first one reached.
const std::vector<double> up = {3.3, 3.8, 4.3, 4.8, 5.3, 5.8, 5.8};
const std::vector<double> down = {5.3, 4.8, 4.3, 3.8, 3.3, 2.8, 2.3, 1.8, 1.3, 1.3};

TEST_F(GestureTest, TheWheelClimbsTheTenLevelsNotchByNotchAndStopsAtBothEnds) {
    const Point p = origin();
    std::vector<double> seen;
    for (std::size_t i = 0; i < up.size(); ++i) {
        stage().wheel(p, 1);
        seen.push_back(scale());
        expectRules();
    }
    expectLevels(seen, up);
    seen.clear();
    for (std::size_t i = 0; i < down.size(); ++i) {
        stage().wheel(p, -1);
        seen.push_back(scale());
        expectRules();
    }
    expectLevels(seen, down);
    // Several notches in one turn are as many levels; absurd counts only reach the end.
    stage().wheel(p, 3);
    // Three notches up from the bottom: 1.3 to 1.8, 2.3 and 2.8.
    EXPECT_NEAR(scale(), 2.8, 1e-9);
    stage().wheel(p, 1e9);
    EXPECT_NEAR(scale(), 5.8, 1e-9);
    // The partial notch is turned downwards on purpose. The page is at the top level, where a
    // wrongly counted step up would be hidden by the stop, while a step down would show as 5.3.
    stage().wheel(p, -0.9);
    stage().wheel(p, std::nan(""));
    EXPECT_NEAR(scale(), 5.8, 1e-9) << "a part of a notch is no level";
    expectRules();
}

TEST_F(GestureTest, APinchClimbsALevelForEachQuarterAndStopsAtBothEnds) {
    // Spread: each quarter of the distance at the last level is one more level.
    const double y = onView(0, 150).y;  // above the arrows
    // The fingers start 12 pixels apart with the origin midway between them, and only the second
    // one moves.
    const Point a{origin().x - 6, y};
    double d = 12;
    finger(1, TouchPhase::Down, a);
    finger(2, TouchPhase::Down, {a.x + d, y});
    std::vector<double> seen;
    for (std::size_t i = 0; i < up.size(); ++i) {
        d *= 1.25;
        // The extra thousandth carries the distance just over the quarter, so rounding cannot
        // leave it short. It is not kept in d, so it does not build up: the distances run 15,
        // 18.75 and so on to about 57 at the seventh step.
        finger(2, TouchPhase::Move, {a.x + d * 1.001, y});
        seen.push_back(scale());
        EXPECT_EQ(at().scaleX, at().scaleY);
    }
    expectLevels(seen, up);
    finger(2, TouchPhase::Up, {a.x + d, y});
    finger(1, TouchPhase::Up, a);
    expectRules();

    // Close, from fingers wide apart: each quarter less is one level less.
    const Point b{onView(200, 150).x, y};
    // Wide enough for ten cuts of a quarter: 190 shrinks to about 10.7, which is still above the
    // 10 pixels that fingers on one spot count as.
    d = 190;
    finger(1, TouchPhase::Down, b);
    finger(2, TouchPhase::Down, {b.x + d, y});
    seen.clear();
    for (std::size_t i = 0; i < down.size(); ++i) {
        d *= 0.75;
        finger(2, TouchPhase::Move, {b.x + d * 0.999, y});
        seen.push_back(scale());
    }
    expectLevels(seen, down);
    finger(1, TouchPhase::Up, b);
    finger(2, TouchPhase::Up, {b.x + d, y});
    expectRules();

    // One wide move takes every level it passes; fingers side by side still pinch.
    finger(1, TouchPhase::Down, origin());
    finger(2, TouchPhase::Down, origin());
    // Both fingers went down on the same point, and their distance counts as 10 rather than 0,
    // which would give no ratio. The move to about 15.64 passes 12.5 and 15.625, so it is two
    // levels, from 1.3 to 2.3.
    finger(2, TouchPhase::Move, {origin().x + 10 * 1.25 * 1.25 * 1.001, origin().y});
    EXPECT_NEAR(scale(), 2.3, 1e-9);
}

TEST_F(GestureTest, DoubleTapsClimbTheLevelsAndResetAtTheTop) {
    std::vector<double> seen;
    // One pair fewer than the list has entries, because a double-tap at the top resets the page
    // instead of staying at 5.8.
    for (std::size_t i = 0; i < up.size() - 1; ++i) {
        const Point p = origin();
        tap(p);
        run(3);
        // The second tap comes three ticks later and three pixels off in each direction, to show
        // that a pair need not be exact.
        tap({p.x + 3, p.y - 3});
        seen.push_back(scale());
        expectRules();
        run(10);
    }
    expectLevels(seen, {3.3, 3.8, 4.3, 4.8, 5.3, 5.8});
    // At the top a double-tap puts the page back as the reset button does.
    stage().pointerDown(origin());
    // The page is dragged off its opening place first; otherwise the position checks after the
    // reset would pass even if only the scale were put back.
    stage().pointerMove({origin().x + 30, origin().y + 20});
    stage().pointerUp({origin().x + 30, origin().y + 20});
    ASSERT_NE(at().x, 400);
    tap(origin());
    tap(origin());
    EXPECT_EQ(scale(), 2.8);
    EXPECT_EQ(at().x, 400);
    EXPECT_EQ(at().y, 250);
    EXPECT_EQ(title(), " ص 179");
}

TEST_F(GestureTest, OnlyTwoQuickNearTapsOnThePageAreADoubleTap) {
    struct Case {
        const char* what;
        int ticks;      // between the first release and the second press
        double dx;      // the second tap's offset, lesson pixels
        double wander;  // how far the second press strays before its release
        double scaleAfter;
    };
    // The cases sit on both sides of each limit. A tick is a twenty-fourth of a second, so seven
    // are 292 ms and still pair, while eight are 333 ms and do not. Ten pixels is still near
    // enough and eleven is not.
    const Case cases[] = {
        {"at once", 0, 0, 0, 3.3},
        {"seven ticks later (292 ms)", 7, 0, 0, 3.3},
        {"eight ticks later (333 ms)", 8, 0, 0, 2.8},
        {"ten pixels away", 0, 10, 0, 3.3},
        {"eleven pixels away", 0, 11, 0, 2.8},
        {"second tap dragged away and back", 0, 0, 30, 2.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the scale back to 2.8 for each case. The ten ticks that follow outlast the pairing
        // time, so a tap left unpaired by the case before cannot join this one's first tap.
        click(viewer + "normals");
        run(10);
        const Point p = origin();
        tap(p);
        run(c.ticks);
        const Point q{p.x + c.dx, p.y};
        stage().pointerDown(q);
        // The press strays and returns, so it is released exactly where it went down. Only the
        // path between tells this case from the plain double-tap.
        if (c.wander > 0) {
            stage().pointerMove({q.x + c.wander, q.y});
            stage().pointerMove(q);
        }
        stage().pointerUp(q);
        EXPECT_NEAR(scale(), c.scaleAfter, 1e-9);
        expectRules();
    }
    // A third tap starts a new pair: three taps are one level.
    click(viewer + "normals");
    run(10);
    // The first two taps pair up and give 3.3, and the third waits alone. The single tap after the
    // check pairs with that third one and gives 3.8.
    for (int i = 0; i < 3; ++i) tap(origin());
    EXPECT_NEAR(scale(), 3.3, 1e-9);
    tap(origin());
    EXPECT_NEAR(scale(), 3.8, 1e-9);
    // Two quick taps on a control are two clicks of it, not a zoom.
    run(10);
    click(viewer + "next_btn");
    click(viewer + "next_btn");
    // Two page steps, from 179 to 181, show that both clicks reached the button.
    EXPECT_EQ(title(), " ص 181");
    EXPECT_NEAR(scale(), 3.8, 1e-9);
}

TEST_F(GestureTest, ThePointUnderTheGestureKeepsItsPlaceOnThePage) {
    // Near enough the origin that the limits have nothing to do.
    const Point p{origin().x + 30, origin().y - 25};
    // Taken once at the opening scale and compared after every later zoom, so a small drift in any
    // of them would add up and show.
    const Point page = pageUnder(p);
    auto expectStill = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_NEAR(pageUnder(p).x, page.x, 1e-9);
        EXPECT_NEAR(pageUnder(p).y, page.y, 1e-9);
    };
    stage().wheel(p, 2);
    EXPECT_NEAR(scale(), 3.8, 1e-9);
    expectStill("wheel up");
    stage().wheel(p, -3);
    EXPECT_NEAR(scale(), 2.3, 1e-9);
    expectStill("wheel down");
    tap(p);
    tap(p);
    EXPECT_NEAR(scale(), 2.8, 1e-9);
    expectStill("double-tap");
    // The level changes as the second finger moves: the fingers' midpoint then keeps its page point.
    finger(1, TouchPhase::Down, {p.x - 10, p.y});
    finger(2, TouchPhase::Down, {p.x + 10, p.y});
    // The midpoint once the second finger has moved, halfway between p.x - 10 and p.x + 16. The
    // spread from 20 to 26 pixels is 1.3 times, enough for one level but not for two.
    const Point m{p.x + 3, p.y};
    // This has to be read before the move, while the old scale still applies.
    const Point pageAtM = pageUnder(m);
    finger(2, TouchPhase::Move, {p.x + 16, p.y});
    EXPECT_NEAR(scale(), 3.3, 1e-9);
    EXPECT_NEAR(pageUnder(m).x, pageAtM.x, 1e-9);
    EXPECT_NEAR(pageUnder(m).y, pageAtM.y, 1e-9);
    finger(2, TouchPhase::Up, {p.x + 16, p.y});
    finger(1, TouchPhase::Up, {p.x - 10, p.y});
    EXPECT_NEAR(pageUnder(m).x, pageAtM.x, 1e-9) << "within the limits, the end moves nothing";
    // The buttons still grow the page around its origin.
    const Point o = origin();
    click(viewer + "zoomin");
    // Zooming by button leaves the position alone and changes only the scale, so the origin is
    // compared exactly, without a tolerance.
    EXPECT_EQ(origin(), o);
    expectRules();
}

TEST_F(GestureTest, TheWheelOverAnythingButThePageDoesNothing) {
    auto centre = [&](const std::string& path) { return app::pointAt(*find(path)).value(); };
    const struct {
        const char* what;
        Point p;
    } places[] = {
        {"the zoom-in button", centre(viewer + "zoomin")},
        {"the Next arrow over the page", centre(viewer + "next_btn")},
        {"a thumbnail", centre(viewer + "imageTiles/tile5")},
        {"the page's title", centre(viewer + "title_txt")},
        {"the page area beside the page", onView(30, 30)},
        {"the lesson beside the viewer", {100, 300}},
        {"the home button", centre("ret")},
        {"off the stage", {-20, 900}},
    };
    // A copy, because at() would follow any change the wheel made.
    const stage::Transform before = at();
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        // The counts add up to four, not zero, so steps that wrongly took effect could not cancel
        // out. The page also starts away from both ends, where a step would be visible either way.
        for (double n : {1.0, -1.0, 4.0}) stage().wheel(place.p, n);
        EXPECT_EQ(at(), before);
        EXPECT_EQ(title(), " ص 179");
        EXPECT_EQ(root().currentFrame(), 41);
    }
}

TEST_F(GestureTest, APinchNeitherDragsNorClicks) {
    const Point o = origin();
    // The fingers are 40 pixels apart, centred above the origin.
    const Point a{o.x - 20, o.y - 60}, b{o.x + 20, o.y - 60};
    finger(1, TouchPhase::Down, a);
    EXPECT_TRUE(dragging());
    finger(2, TouchPhase::Down, b);
    // Both fingers sweep across the page and onto the Next arrow, their distance kept.
    const Point next = app::pointAt(*find(viewer + "next_btn")).value();
    // Finger 1 moves before finger 2, so within each step their distance is briefly off by a
    // fortieth of the way. Steps this small keep that below the quarter that would change the
    // level.
    for (int i = 1; i <= 40; ++i) {
        const double t = i / 40.0;
        const Point step{a.x + (next.x - a.x) * t, a.y + (next.y - a.y) * t};
        finger(1, TouchPhase::Move, step);
        finger(2, TouchPhase::Move, {step.x + 40, step.y});
        // The position is checked at every step: a pinch that only travels must not carry the page
        // along, although the first finger alone had begun a drag.
        EXPECT_EQ(at().x, 400);
        EXPECT_EQ(at().y, 250);
    }
    EXPECT_EQ(stage().cursor(), stage::Cursor::Hand);
    finger(1, TouchPhase::Up, next);
    finger(2, TouchPhase::Up, {next.x + 40, next.y});
    EXPECT_EQ(title(), " ص 179") << "lifted over Next: no page step";
    EXPECT_EQ(scale(), 2.8);
    EXPECT_TRUE(sound.events().empty());

    // A second finger that lands on a control instead is nobody's: no press, no click,
    // and the first finger goes on dragging the page.
    const Point zoomin = app::pointAt(*find(viewer + "zoomin")).value();
    finger(1, TouchPhase::Down, o);
    finger(2, TouchPhase::Down, zoomin);
    finger(2, TouchPhase::Up, zoomin);
    EXPECT_EQ(scale(), 2.8);
    finger(1, TouchPhase::Move, {o.x + 30, o.y});
    EXPECT_NEAR(at().x, 460, 1e-9);
    finger(1, TouchPhase::Up, {o.x + 30, o.y});
    // And while the mouse holds the page, fingers are nobody's.
    stage().pointerDown(origin());
    finger(5, TouchPhase::Down, origin());
    finger(5, TouchPhase::Move, {origin().x + 200, origin().y});
    finger(5, TouchPhase::Up, {origin().x + 200, origin().y});
    stage().pointerUp(origin());
    EXPECT_EQ(scale(), 2.8);
}

TEST_F(GestureTest, APinchEndsAsAReleaseWhicheverFingerLiftsAndTheOtherThenDoesNothing) {
    for (int lifted : {2, 1}) {
        SCOPED_TRACE("finger " + std::to_string(lifted) + " lifts first");
        click(viewer + "normals");
        // Six clicks take the scale from 2.8 to the top, which leaves the closing pinch all nine
        // steps down to 1.3.
        for (int i = 0; i < 6; ++i) click(viewer + "zoomin");
        // Closing the fingers near the top of the page area pulls the origin above its limit.
        const double y = onView(0, 20).y;
        const Point m{onView(400, 0).x, y};
        double r = 100;
        finger(1, TouchPhase::Down, {m.x - r, y});
        finger(2, TouchPhase::Down, {m.x + r, y});
        // Twelve rounds bring the distance from 200 to about 14 pixels, below the 15 that nine
        // cuts of a quarter need.
        while (r > 8) {
            r *= 0.8;
            finger(1, TouchPhase::Move, {m.x - r, y});
            finger(2, TouchPhase::Move, {m.x + r, y});
        }
        EXPECT_NEAR(scale(), 1.3, 1e-9);
        // The pinch holds the page point at height 20, so the origin is drawn towards it: 20 + 230
        // * 1.3 / 5.8 is about 71.6, above the limit of 100. Without this the check after the lift
        // would prove nothing.
        ASSERT_LT(at().y, 100) << "no limits while the fingers are down";
        EXPECT_TRUE(dragging());
        // The ids are 1 and 2, so subtracting from 3 gives the other one.
        const int other = 3 - lifted;
        finger(lifted, TouchPhase::Up, {m.x, y});
        // The limit is applied as soon as the first finger lifts, while the other is still down.
        EXPECT_EQ(at().y, 100);
        EXPECT_FALSE(dragging());
        EXPECT_EQ(stage().cursor(), stage::Cursor::Arrow);
        const stage::Transform ended = at();
        finger(other, TouchPhase::Move, {m.x + 150, y + 100});
        finger(other, TouchPhase::Up, {m.x + 150, y + 100});
        EXPECT_EQ(at(), ended);
        expectRules();
    }
}

TEST_F(GestureTest, TheDriverWheelsAndPinches) {
    app::ScriptRunner script(*headless);
    const Point o = origin();
    // What the line says is wrong; empty when it ran.
    auto line = [&](const std::string& s) {
        const auto done = script.run(s);
        return done ? std::string() : done.error();
    };
    EXPECT_EQ(line("wheel " + std::to_string(o.x) + " " + std::to_string(o.y) + " 2"), "");
    EXPECT_NEAR(scale(), 3.8, 1e-9);
    EXPECT_EQ(line("wheel 470 430 -1"), "");
    EXPECT_NEAR(scale(), 3.3, 1e-9);
    // The spread from 20 to 26 pixels takes one level, from 3.3 to 3.8. Moving finger 1 down by a
    // pixel afterwards barely changes the distance and takes none.
    for (const char* s : {"finger 1 down 460 380", "finger 2 down 480 380", "finger 2 move 486 380",
                          "finger 1 move 460 381", "finger 2 up 486 380", "finger 1 up 460 380"})
        EXPECT_EQ(line(s), "") << s;
    EXPECT_NEAR(scale(), 3.8, 1e-9);
    const struct {
        const char* line;
        const char* error;
    } bad[] = {
        {"wheel 470 430 0.5", "wheel takes notches as a whole number, not \"0.5\""},
        {"wheel 470 430", "expected a count of notches"},
        {"finger one down 1 2", "finger takes an id as a whole number, not \"one\""},
        {"finger 1 hop 1 2", "finger takes down, move or up, not \"hop\""},
        {"finger 1 down 1", "expected a number for y"},
    };
    // Whole messages are compared, so rewording an error in the script runner means changing this
    // table too.
    for (const auto& b : bad) EXPECT_EQ(line(b.line), b.error) << b.line;
}

// Seeded random gestures, checked whenever no finger or button is down.
TEST_F(GestureTest, RandomGesturesKeepTheLevelsAndTheLimits) {
    // The fixed seed repeats the same gestures on each run with a given standard library; the
    // distributions may draw differently under another one.
    std::mt19937_64 rng(15);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto near = [&](Point p, double sd) {
        std::normal_distribution<double> g(0, sd);
        // The braces fix the order of the two draws, x before y, which keeps the sequence
        // repeatable.
        return Point{p.x + g(rng), p.y + g(rng)};
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const Point p = near(origin(), 80);
        switch (pick(4)) {
            case 0:
                stage().wheel(p, pick(7) - 3);
                break;
            case 1:
                tap(p);
                // From zero to nine ticks, on both sides of the seven that still make a pair; the
                // spread of the second tap likewise straddles the ten pixel limit.
                run(pick(10));
                tap(near(p, 4));
                break;
            case 2: {
                Point a = p, b = near(p, 60);
                finger(1, TouchPhase::Down, a);
                finger(2, TouchPhase::Down, b);
                for (int i = pick(8); i > 0; --i) {
                    (pick(2) ? a : b) = near(pick(2) ? a : b, 50);
                    finger(1, TouchPhase::Move, a);
                    finger(2, TouchPhase::Move, b);
                    // Only the equal scales are checked here, because the position limits do not
                    // apply until a finger lifts.
                    EXPECT_EQ(at().scaleX, at().scaleY);
                }
                const int first = 1 + pick(2);
                finger(first, TouchPhase::Up, first == 1 ? a : b);
                finger(3 - first, TouchPhase::Up, first == 1 ? b : a);
                break;
            }
            default:
                // A mouse drag with the wheel turned while the button is down. The wide spread of
                // the move and the release often throws the page past its limits, which the
                // release has to mend.
                stage().pointerDown(p);
                stage().wheel(p, pick(3) - 1);
                stage().pointerMove(near(p, 300));
                stage().pointerUp(near(p, 300));
                break;
        }
        expectRules();
        // Later steps would start from a page that is already wrong, so the run stops at the first
        // failing step, whose number the trace gives.
        if (HasFailure()) break;
    }
}

// --- through the window's own events, on SDL's dummy video driver -------------------

class WindowGestureTest : public GestureTest {
protected:
    // Puts a window and its input handler in front of the lesson that the base fixture has opened.
    // The window is 1024 by 768, the same size that touch() divides by and that the drawable
    // reports, so lesson points and window pixels agree.
    void SetUp() override {
        GestureTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window.reset(SDL_CreateWindow("lesson", 0, 0, 1024, 768, 0));
        ASSERT_TRUE(window) << SDL_GetError();
        // Drops whatever creating the window put in the queue, so the first send handles only
        // events that come after it.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        input = std::make_unique<app::WindowInput>(
            window.get(), stage(), renderer,
            [] {
                return app::PixelSize{1024, 768};
            },
            [](app::PixelSize) {});
        input->fitDrawable();
    }
    void TearDown() override {
        // The order matters: the input holds a bare pointer to the window, and the window must be
        // destroyed before the video subsystem is shut down.
        input.reset();
        window.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void send(SDL_Event e) {
        e.common.timestamp = SDL_GetTicks();
        // SDL_PushEvent returns 1 only when the event was queued; 0 means a filter dropped it. The
        // queue is then drained at once, so the effect can be checked as soon as send returns.
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        SDL_Event got;
        while (SDL_PollEvent(&got)) input->handle(got);
    }
    void touch(Uint32 type, SDL_FingerID id, Point p) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 3;
        e.tfinger.fingerId = id;
        // SDL gives finger positions as fractions of the window, from 0 to 1, in single precision.
        // That is why the drag by touch is compared with a looser tolerance.
        e.tfinger.x = float(p.x / 1024);
        e.tfinger.y = float(p.y / 768);
        e.tfinger.pressure = 1;
        e.tfinger.windowID = SDL_GetWindowID(window.get());
        send(e);
    }
    void wheel(float preciseY) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(window.get());
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        // The whole-number field cuts 0.4 down to 0, so small steps reach the handler only through
        // preciseY.
        e.wheel.y = int(preciseY);
        e.wheel.preciseY = preciseY;
        send(e);
    }
    void mouseTo(Point p) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window.get());
        e.motion.x = int(p.x);
        e.motion.y = int(p.y);
        send(e);
    }

    // Bound while the fixture is being constructed, before any SetUp runs, so headless must
    // already exist by then.
    render::Renderer& renderer = headless->session.renderer();
    app::Window window;
    std::unique_ptr<app::WindowInput> input;
};

TEST_F(WindowGestureTest, TwoFingersPinchThePageThroughTheWindowsTouchEvents) {
    const Point o = origin();
    const double y = onView(0, 150).y;
    touch(SDL_FINGERDOWN, 11, {o.x - 20, y});
    touch(SDL_FINGERDOWN, 12, {o.x + 20, y});
    touch(SDL_FINGERMOTION, 12, {o.x + 40, y});
    touch(SDL_FINGERMOTION, 11, {o.x - 40, y});
    // The distance goes from 40 to 60 and then 80. The first move passes 50, the second 62.5 and
    // 78.125, and the next level would need about 97.7.
    EXPECT_NEAR(scale(), 4.3, 1e-9) << "the distance doubled: three quarters on";
    EXPECT_TRUE(dragging());
    touch(SDL_FINGERUP, 12, {o.x + 40, y});
    EXPECT_FALSE(dragging());
    const stage::Transform ended = at();
    touch(SDL_FINGERMOTION, 11, {o.x - 140, y});
    touch(SDL_FINGERUP, 11, {o.x - 140, y});
    EXPECT_EQ(at(), ended);
    expectRules();
    // One finger alone still drags.
    touch(SDL_FINGERDOWN, 13, origin());
    touch(SDL_FINGERMOTION, 13, {origin().x + 10, origin().y});
    // Ten lesson pixels are twenty viewer units, counted from where the pinch left the page.
    EXPECT_NEAR(at().x, ended.x + 20, 1e-3);
    touch(SDL_FINGERUP, 13, origin());
}

TEST_F(WindowGestureTest, TheWheelsSmallStepsAddUpToWholeNotches) {
    // The wheel events built here carry no position, so the pointer has to be put over the page
    // first.
    mouseTo(origin());
    const struct {
        float preciseY;
        double scaleAfter;
    } steps[] = {
        {0.4f, 2.8},  {0.4f, 2.8},  {0.4f, 3.3},  // 1.2: one notch, 0.2 kept
        {0.8f, 3.8},                              // 1.0
        {-0.5f, 3.8}, {-0.5f, 3.3},               // turning back starts afresh
        {3.0f, 4.8},                              // a fast wheel's three notches at once
    };
    for (const auto& s : steps) {
        wheel(s.preciseY);
        EXPECT_NEAR(scale(), s.scaleAfter, 1e-6) << s.preciseY;
    }
    expectRules();
}

}  // namespace
