// The lesson without a pointer: Tab through the controls, Enter and Space to click,
// and the shortcuts of the pagers, the quiz and the viewer, all through the same
// handlers a click reaches.

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <variant>

#include "LessonFixture.h"
#include "quiz/Behaviours.h"
#include "stage/Button.h"
#include "stage/Focus.h"

namespace {

using stage::KeyId;

class KeyboardTest : public LessonTest {
protected:
    void key(KeyId k, bool shift = false) { stage().keyDown({k, shift}); }
    void key(const char* name) {
        auto k = stage::keyNamed(name);
        ASSERT_TRUE(k) << name;
        stage().keyDown(*k);
    }
    void run(int ticks) { tick(ticks); }
    void settle() { ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10))); }

    const stage::DisplayObject* focused() {
        auto at = stage().focus().current();
        return at ? at->node : nullptr;
    }
    // Tab until `path` has the focus; false when a whole round never reached it.
    bool tabTo(const std::string& path) {
        const auto* target = find(path);
        if (!target) return false;
        const std::size_t round = stage().focus().targets().size() + 1;
        for (std::size_t i = 0; i < round; ++i) {
            key(KeyId::Tab);
            if (focused() == target) return true;
        }
        return false;
    }
    void activate(const std::string& path) {
        ASSERT_TRUE(tabTo(path)) << path << " is never focused";
        key(KeyId::Enter);
    }
    int frameOf(const std::string& path) {
        auto* c = get<stage::Clip>(path);
        return c ? c->currentFrame() : 0;
    }
    std::string text(const std::string& path) {
        auto* t = get<text::TextBlock>(path);
        return t ? t->text() : "";
    }
    std::vector<std::string> order() {
        std::vector<std::string> names;
        for (const auto& t : stage().focus().targets()) names.push_back(t.node->name());
        return names;
    }
};

constexpr const char* viewer = "mbk/myLoader/content/";

TEST_F(KeyboardTest, WholeLessonWithoutAPointer) {
    tick(40);
    EXPECT_EQ(focused(), nullptr);  // nothing until the first Tab

    activate("button_1");
    tick(45);
    ASSERT_EQ(root().currentFrame(), 3);
    ASSERT_EQ(frameOf("summary"), 1);
    // Every summary page, forwards with Left and back with Right.
    for (int page = 2; page <= 11; ++page) {
        key(KeyId::Left);
        EXPECT_EQ(frameOf("summary"), page);
    }
    key(KeyId::Left);
    EXPECT_EQ(frameOf("summary"), 11);
    key(KeyId::Right);
    EXPECT_EQ(frameOf("summary"), 10);

    activate("button_2");
    tick(45);
    ASSERT_EQ(root().currentFrame(), 5);
    ASSERT_EQ(frameOf("quiz"), 2);
    const bool statementTrue = find("quiz/wrr_31") != nullptr;
    const std::string widget = statementTrue ? "quiz/wrr_31" : "quiz/wrr_25";
    activate(widget + "/btwr");
    EXPECT_EQ(frameOf(widget), 3);
    ASSERT_FALSE(sound.events().empty());
    EXPECT_EQ(sound.events().back().sound, statementTrue ? "true1" : "wrong");

    for (int page = 3; page <= 12; ++page) key(KeyId::Left);
    ASSERT_EQ(frameOf("quiz"), 12);
    // A wrong option with Space on the focus, then the right one with Enter (the digits
    // have a test of their own).
    const std::string item = "quiz/" + std::string(quiz::gapFillClasses[0]) + "/";
    ASSERT_TRUE(tabTo(item + "q1c"));
    key(KeyId::Space);
    EXPECT_EQ(text(item + "txt"), quiz::tryAgainMessage);
    activate(item + "q1a");
    EXPECT_EQ(text(item + "txt"), quiz::solvedMessage);
    EXPECT_EQ(get<stage::DisplayObject>(item + "yyy")->alpha(), 1);

    activate("button_3");
    tick(45);
    EXPECT_EQ(root().currentFrame(), 7);

    activate("button_4");
    run(2);
    settle();
    run(1);
    ASSERT_EQ(root().currentFrame(), 41);
    const auto* holder = find(std::string(viewer) + "imageHolder");
    ASSERT_NE(holder, nullptr);
    auto fields = [&] {
        return get<stage::Clip>(std::string(viewer).substr(0, std::string(viewer).size() - 1));
    };
    const auto& t = holder->transform();
    key(KeyId::Plus);
    key(KeyId::Plus);
    EXPECT_DOUBLE_EQ(t.scaleY, 3.8);
    key(KeyId::Minus);
    EXPECT_DOUBLE_EQ(t.scaleY, 3.3);
    key(KeyId::Left);
    key(KeyId::Down);
    EXPECT_DOUBLE_EQ(t.x, 350);
    EXPECT_DOUBLE_EQ(t.y, 300);
    // Past the limits the page comes back as at a release.
    for (int i = 0; i < 10; ++i) key(KeyId::Right);
    EXPECT_DOUBLE_EQ(t.x, 700);
    for (int i = 0; i < 10; ++i) key(KeyId::Up);
    EXPECT_DOUBLE_EQ(t.y, 100);
    key(KeyId::Digit0);
    EXPECT_DOUBLE_EQ(t.scaleY, 2.8);
    EXPECT_DOUBLE_EQ(t.x, 400);
    EXPECT_DOUBLE_EQ(t.y, 250);
    key(KeyId::PageUp);
    EXPECT_EQ(std::get<double>(fields()->fields().at("currentImageID")), 8);  // wraps round
    key(KeyId::PageDown);
    key(KeyId::PageDown);
    EXPECT_EQ(std::get<double>(fields()->fields().at("currentImageID")), 1);
    EXPECT_EQ(text(std::string(viewer) + "title_txt"), "ص 180");

    // A tile is a control of its own: Enter on the last one shows its page.
    key(KeyId::Tab, true);
    for (int i = 0; i < 30 && stage().focus().current() &&
                    !(stage().focus().current()->node->kindName() == std::string("tiles") &&
                      stage().focus().current()->part == 8);
         ++i)
        key(KeyId::Tab);
    ASSERT_TRUE(stage().focus().current());
    ASSERT_EQ(stage().focus().current()->part, 8);
    key(KeyId::Enter);
    EXPECT_EQ(std::get<double>(fields()->fields().at("currentImageID")), 8);

    activate("ret");
    tick(2);
    EXPECT_EQ(root().currentFrame(), 1);
    EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(KeyboardTest, TabFollowsArabicReadingOrderAndWraps) {
    tick(40);
    // The screen's own controls first, then the menu row right to left, then the mute
    // in the header above it.
    const std::vector<std::string> home{"ext", "button_1", "button_2", "button_3", "button_4", "muteButton"};
    EXPECT_EQ(order(), home);
    key(KeyId::Tab, true);
    EXPECT_EQ(focused(), find("mute/muteButton"));  // Shift+Tab from nothing starts at the end
    key(KeyId::Tab);
    EXPECT_EQ(focused(), find("ext"));  // and Tab wraps round
    key(KeyId::Tab, true);
    EXPECT_EQ(focused(), find("mute/muteButton"));

    // A menu item still entering is not live: it joins the order once bound.
    activate("button_1");
    tick();
    for (const auto& name : order()) EXPECT_NE(name, "button_8");
    tick(60);
    const auto summary = order();
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.front(), "button_22");  // the page's Next before the menu
    const auto menu = std::find(summary.begin(), summary.end(), "button_8");
    ASSERT_NE(menu, summary.end());
    EXPECT_EQ(std::count(menu, summary.end(), "button_22"), 0);  // the lesson-title item leads the menu
    // Previous is not bound on page 1: only Next among the pager's controls.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), "button_23"), 0);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), "button_22"), 1);
}

TEST_F(KeyboardTest, FocusMovesToTheNearestLiveControlWhenItsControlGoes) {
    click("button_2");
    tick(45);
    for (int page = 2; page < 12; ++page) key(KeyId::Left);
    const std::string item = "quiz/" + std::string(quiz::gapFillClasses[0]) + "/";
    ASSERT_TRUE(tabTo(item + "q1b"));
    const auto was = stage().focus().current()->area.centre();
    key(KeyId::Enter);
    // q1b went off the stage: the live control nearest where it was has the focus now.
    ASSERT_NE(focused(), nullptr);
    EXPECT_NE(focused(), find(item + "q1b"));
    double best = 1e9;
    for (const auto& t : stage().focus().targets())
        best = std::min(best, std::hypot(t.area.centre().x - was.x, t.area.centre().y - was.y));
    const auto now = stage().focus().current()->area.centre();
    EXPECT_DOUBLE_EQ(std::hypot(now.x - was.x, now.y - was.y), best);

    // A page change takes the item away; the focus stays on something live.
    key(KeyId::Left);
    EXPECT_NE(focused(), nullptr);
}

TEST_F(KeyboardTest, EachDigitChoosesTheOptionAtItsLetter) {
    click("button_2");
    tick(45);
    for (int page = 2; page < 12; ++page) key(KeyId::Left);
    for (int page = 12; page <= get<stage::Clip>("quiz")->totalFrames(); ++page) {
        SCOPED_TRACE(page);
        // Where each letter stands and which button each digit took, on a fresh item each time.
        std::map<std::string, stage::Point> letters;
        for (const auto* t : textsOf(*find("quiz")))
            if (t->text().starts_with("(")) {
                auto b = t->bounds();
                letters[t->text()] = t->globalMatrix().apply(b->centre());
            }
        ASSERT_EQ(letters.size(), 3u);
        std::set<std::string> taken;
        const std::vector<std::pair<const char*, const char*>> digits{
            {"1", "(أ)"}, {"2", "(ب)"}, {"3", "(ج)"}};
        for (const auto& [digit, letter] : digits) {
            std::string item;
            for (const char* cls : quiz::gapFillClasses)
                if (find(std::string("quiz/") + cls)) item = std::string("quiz/") + cls + "/";
            ASSERT_FALSE(item.empty());
            std::map<std::string, stage::Point> before;
            for (const char* b : {"q1a", "q1b", "q1c"}) before[b] = *app::pointAt(*find(item + b));
            key(digit);
            // A right answer puts all three away; a wrong one only its own.
            std::string moved;
            if (text(item + "txt") == quiz::solvedMessage) moved = "q1a";
            for (const char* b : {"q1b", "q1c"})
                if (moved.empty() && find(item + b)->transform().x == -800) moved = b;
            ASSERT_FALSE(moved.empty()) << digit << " chose nothing";
            taken.insert(moved);
            // The chosen button is nearer its own letter than any other button is.
            const auto d = [](stage::Point a, stage::Point b) { return std::hypot(a.x - b.x, a.y - b.y); };
            for (const auto& [other, at] : before) {
                if (other == moved) continue;
                EXPECT_LT(d(before[moved], letters[letter]), d(at, letters[letter])) << digit;
            }
            // A fresh item for the next digit.
            if (page == get<stage::Clip>("quiz")->totalFrames()) {
                key(KeyId::Right);
                key(KeyId::Left);
            } else {
                key(KeyId::Left);
                key(KeyId::Right);
            }
        }
        EXPECT_EQ(taken.size(), 3u);
        key(KeyId::Left);
    }
}

TEST_F(KeyboardTest, APointerPressClearsTheRingUntilTheNextTab) {
    tick(40);
    key(KeyId::Tab);
    ASSERT_TRUE(stage().focus().ringArea());
    (void)stage().takeDamage();
    key(KeyId::Tab);
    // The ring's old and new places are redrawn, nothing else.
    const auto damage = stage().takeDamage();
    EXPECT_FALSE(damage.full);
    EXPECT_FALSE(damage.rects.empty());

    stage().pointerDown({512, 700});
    stage().pointerUp({512, 700});
    EXPECT_FALSE(stage().focus().ringArea());
    key(KeyId::Enter);  // nothing focused: nothing clicked
    EXPECT_EQ(root().currentFrame(), 1);
    key(KeyId::Tab);
    EXPECT_EQ(focused(), find("ext"));
}

TEST_F(KeyboardTest, KeyNamesOfTheDriver) {
    for (const char* name : {"Tab", "Shift+Tab", "Enter", "Space", "Left", "Right", "Up", "Down", "PageUp",
                             "PageDown", "Plus", "Minus", "0", "1", "2", "3", "Escape"})
        EXPECT_TRUE(stage::keyNamed(name)) << name;
    EXPECT_TRUE(stage::keyNamed("Shift+Tab")->shift);
    for (const char* name : {"", "tab", "Shift+", "4", "Enter2"}) EXPECT_FALSE(stage::keyNamed(name)) << name;
}

}  // namespace
