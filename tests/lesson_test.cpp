// The lesson as a pupil meets it: start-up, the section menu, the panels and exit.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "LessonFixture.h"
#include "app/Sections.h"
#include "shell/Behaviours.h"
#include "support/Process.h"

namespace {

// Plays the lesson through the fixture's clicks, pointer moves and ticks, then reads back frame
// numbers, captions, button states and the platform's record. What each menu should show is worked
// out from the list of sections, while frame numbers and texts of single screens are written into
// the tests. Most tests jump or click to a screen, tick a counted number of frames and look, so a
// change in the length of a clip shifts their numbers. The quit test repeats for several platform
// names, and the last test runs a session of its own over a damaged copy of the assets.
struct Screen {
    std::string name;
    int resting;
    std::string label;
    std::vector<std::string> items;    // animated menu items shown for earlier entries
    std::string title;                 // animated title label of the current entry
    std::vector<std::string> forward;  // forward buttons of later entries
    std::string panel;                 // empty on the home screen
};

// What each screen shows of the menu, from the lesson's one description of its sections.
std::vector<Screen> screens() {
    // The order of this list is the order of the menu, and everything below depends on it.
    const auto all = app::lessonSections();
    std::vector<Screen> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Screen s{std::string(all[i].name),  all[i].resting,
                 std::string(all[i].label), {},
                 std::string(all[i].title), {},
                 std::string(all[i].panel)};
        // Earlier entries appear as items and later ones as forward buttons: of five entries, the
        // one at index 2 has the items of 0 and 1 and the buttons of 3 and 4. The item is read
        // without a check, so every entry but the last must have one.
        for (std::size_t j = 0; j < i; ++j) s.items.emplace_back(all[j].item->clip);
        for (std::size_t j = i + 1; j < all.size(); ++j) s.forward.emplace_back(all[j].forward);
        out.push_back(std::move(s));
    }
    return out;
}

// The control on screen `from` that leads to entry `to`.
std::string controlFor(std::size_t from, std::size_t to) {
    const shell::Section& s = app::lessonSections()[to];
    // A later entry is reached by a button on the root, an earlier one by a button inside its item
    // clip, so the way home is "Symbol11_19/button_8". An entry has no control leading to itself,
    // and the caller skips that case.
    return to > from ? std::string(s.forward) : std::string(s.item->clip) + "/" + std::string(s.item->button);
}

// One level deep, with the class name standing in for a missing name, as in the paths of the
// layout check.
std::vector<std::string> namesOf(const stage::DisplayObject& node) {
    std::vector<std::string> out;
    for (const auto& c : node.children()) out.push_back(c->name().empty() ? c->className() : c->name());
    return out;
}

// Reads the first run of the first paragraph, taking the caption to be of one colour. With no text
// it reports the failure and returns a default colour, so the caller can go on.
stage::Color captionColour(const stage::Button& b) {
    auto texts = textsOf(b);
    EXPECT_EQ(texts.size(), 1u) << b.className();
    return texts.empty() ? stage::Color{} : texts[0]->paragraphs()[0].runs[0].format.color;
}

constexpr stage::Color darkRed{0x99, 0x00, 0x00, 255};
constexpr stage::Color blue{0x00, 0x00, 0xcc, 255};

}  // namespace

TEST_F(LessonTest, StartsStoppedOnTheHomeScreenInFullScreenWithItsMenuLive) {
    EXPECT_EQ(root().currentFrame(), 1);
    EXPECT_FALSE(root().isPlaying());
    EXPECT_TRUE(platform.fullScreen());
    // Exactly one request, so a start that asked twice would fail although the screen ends up the
    // same.
    EXPECT_EQ(platform.fullScreenRequests(), 1);
    for (const char* b : {"button_1", "button_2", "button_3", "button_4", "ext"})
        EXPECT_TRUE(get<stage::Button>(b)->hasHandler(stage::ButtonEvent::Click)) << b;
    EXPECT_NE(find("Symbol4_9"), nullptr);
    EXPECT_NE(find("Symbol5_8"), nullptr);
    // This is the menu item that leads back home, so it belongs to the other screens and must be
    // absent here.
    EXPECT_EQ(find("Symbol11_19"), nullptr);
    EXPECT_EQ(stage().cursor(), stage::Cursor::Arrow);
}

TEST_F(LessonTest, EveryScreenShowsItsWholeMenu) {
    for (const auto& s : screens()) {
        SCOPED_TRACE(s.name);
        root().gotoAndPlay(s.label);
        // The textbook is entered one frame before its resting frame, so the first tick takes it
        // there and the second shows that it stays.
        tick(2);
        ASSERT_EQ(root().currentFrame(), s.resting);
        EXPECT_FALSE(root().isPlaying());
        for (const auto& item : s.items) EXPECT_NE(find(item), nullptr) << item;
        EXPECT_NE(find(s.title), nullptr);
        // Collected from what the root really holds and compared as a whole, so a button too many
        // fails as well as one too few. A set, because the drawing order does not matter here.
        std::set<std::string> forward;
        for (const auto& n : namesOf(root()))
            if (n.rfind("button_", 0) == 0) forward.insert(n);
        EXPECT_EQ(forward, std::set<std::string>(s.forward.begin(), s.forward.end()));
        for (const auto& b : s.forward) EXPECT_TRUE(get<stage::Button>(b)->isLive()) << b;
        if (!s.panel.empty()) {
            EXPECT_NE(find(s.panel), nullptr);
        }
        // The current entry is a caption only: nothing in it takes a click.
        for (const auto& c : get<stage::Clip>(s.title)->children())
            EXPECT_EQ(dynamic_cast<const stage::Button*>(c.get()), nullptr);
    }
}

// Every ordered pair of screens, through the menu as a pupil would click it.
TEST_F(LessonTest, AnyScreenLeadsToEveryOther) {
    const auto all = screens();
    // Five screens give twenty ordered pairs; the count is fixed here so that a shorter list
    // cannot quietly test fewer.
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t from = 0; from < all.size(); ++from) {
        for (std::size_t to = 0; to < all.size(); ++to) {
            if (from == to) continue;
            SCOPED_TRACE(all[from].name + " -> " + all[to].name);
            root().gotoAndPlay(all[from].label);
            // Clips are on frame 1 after the jump, and the latest item binds its button on frame
            // 15, so 20 ticks are enough for each of them.
            tick(20);  // every menu item has finished its entrance
            ASSERT_EQ(root().currentFrame(), all[from].resting);
            click(controlFor(from, to));
            // Two ticks again, for the textbook's step from its entry frame to its resting one.
            tick(2);
            EXPECT_EQ(root().currentFrame(), all[to].resting);
            EXPECT_FALSE(root().isPlaying());
        }
    }
}

// Clicks each item's button one frame before its binding frame and again on it: the first click
// must do nothing and the second must jump. The two clicks are one tick apart, so a binding that
// came a frame early or late would fail.
TEST_F(LessonTest, AnItemIsDeadUntilItsBindingFrameAndJumpsFromIt) {
    struct Case {
        const char* screen;
        const char* item;
        const char* button;
        int bindingFrame;
        int lands;
    };
    for (const Case& c :
         {Case{"rr1", "Symbol11_19", "button_8", 10, 1}, Case{"rr2", "Symbol16_52", "button_9", 11, 3},
          Case{"rr3", "Symbol35_57", "button_15", 11, 5}, Case{"rr4", "Symbol39_63", "button_14", 15, 7}}) {
        SCOPED_TRACE(c.item);
        root().gotoAndPlay(c.screen);
        // The clip is on frame 1 after the jump, so for a binding on frame 10 the 8 ticks lead to
        // frame 9, the last on which the button is dead.
        tick(c.bindingFrame - 2);  // created on the jump; one frame a tick from then on
        auto* item = get<stage::Clip>(c.item);
        ASSERT_EQ(item->currentFrame(), c.bindingFrame - 1);
        // Kept for comparison, since the resting frame differs from screen to screen.
        const int resting = root().currentFrame();
        click(std::string(c.item) + "/" + c.button);
        EXPECT_EQ(root().currentFrame(), resting);
        EXPECT_FALSE(get<stage::Button>(std::string(c.item) + "/" + c.button)->isLive());
        // The one tick that reaches the binding frame, where the clip also stops.
        tick();
        EXPECT_EQ(item->currentFrame(), c.bindingFrame);
        EXPECT_FALSE(item->isPlaying());
        click(std::string(c.item) + "/" + c.button);
        tick();
        EXPECT_EQ(root().currentFrame(), c.lands);
    }
}

TEST_F(LessonTest, NeverBoundButtonsNeverAct) {
    root().gotoAndPlay("rr4");
    // Long enough for the items to finish their entrance, so a button still dead now is not just
    // waiting for its frame.
    tick(30);
    for (const char* path :
         {"Symbol11_19/button_7", "Symbol16_52/button_11", "Symbol35_57/button_12", "Symbol39_63/tt"}) {
        SCOPED_TRACE(path);
        auto* dead = get<stage::Button>(path);
        EXPECT_FALSE(dead->isLive());
        // Its rim, outside the live button that sits on top of it.
        const auto rim = dead->globalMatrix().apply(stage::Point{0, 22});
        // Shows that the click really lands on the dead button. Without this the test could pass
        // because the click had missed.
        EXPECT_EQ(stage().hitTest(rim), dead);
        app::clickAt(stage(), rim);
        tick();
        // The textbook's resting frame: the click moved nothing.
        EXPECT_EQ(root().currentFrame(), 41);
    }
}

TEST_F(LessonTest, CaptionsTurnBlueUnderThePointerAndWhilePressed) {
    auto* b = get<stage::Button>("button_2");
    // A point on the button, taken once so that the hover and the press are at the same spot.
    const auto at = *app::pointAt(*b);
    EXPECT_EQ(captionColour(*b), darkRed);
    stage().pointerMove(at);
    EXPECT_EQ(b->state(), stage::ButtonState::Over);
    EXPECT_EQ(captionColour(*b), blue);
    EXPECT_EQ(stage().cursor(), stage::Cursor::Hand);
    stage().pointerDown(at);
    EXPECT_EQ(captionColour(*b), blue);
    // Only y changes, to a place away from the button, while the pointer is still held down.
    stage().pointerMove({at.x, 600});  // dragged off while held
    EXPECT_EQ(captionColour(*b), darkRed);
    stage().pointerUp({at.x, 600});
    EXPECT_EQ(root().currentFrame(), 1) << "a release away from the button is no click";
    // Moves again after the release, so the colour is also checked with nothing held.
    stage().pointerMove({at.x, 600});
    EXPECT_EQ(captionColour(*b), darkRed);

    // The exit caption is one block, the same in every state.
    auto* ext = get<stage::Button>("ext");
    // The address of the text block and not its wording is kept, so a block rebuilt with the same
    // text would fail the comparison below.
    const auto* before = textsOf(*ext).at(0);
    const auto e = *app::pointAt(*ext);
    stage().pointerMove(e);
    // Pressed but not released, so no click happens and the exit is not taken.
    stage().pointerDown(e);
    EXPECT_EQ(textsOf(*ext).at(0), before);
    EXPECT_EQ(textsOf(*ext).at(0)->paragraphs()[0].runs[0].format.color, (stage::Color{0, 0, 0, 255}));
}

TEST_F(LessonTest, PanelCaptionsAppearWhenTheOpeningEndsAndNotBefore) {
    struct Case {
        const char* label;
        const char* panel;
        // How many texts the open panel holds; the first two are the unit and lesson captions.
        std::size_t texts;
        const char* lessonCaption;
        std::vector<const char*> content;  // the section's own, on the board, shown with the captions
    };
    // The first lesson caption ends in a space and the others do not. The texts are compared
    // exactly, so the space must stay.
    for (const Case& c : {Case{"rr1", "summary_15", 2, "الدرس الخامس ", {"summary"}},
                          Case{"rr2", "question_22", 2, "الدرس الخامس", {"quiz"}},
                          Case{"rr3", "help_55", 12, "الدرس الخامس", {}},
                          Case{"rr4", "book_60", 2, "الدرس الخامس", {"Symbol7_61", "mbk"}}}) {
        SCOPED_TRACE(c.panel);
        root().gotoAndPlay(c.label);
        auto* panel = get<stage::Clip>(c.panel);
        EXPECT_EQ(panel->currentFrame(), 1);
        EXPECT_NE(panel->child("wheel1"), nullptr);
        EXPECT_NE(panel->child("wheel2"), nullptr);
        // From frame 1, 38 ticks lead to frame 39, the last before the captions.
        tick(38);
        EXPECT_EQ(panel->currentFrame(), 39);
        EXPECT_TRUE(textsOf(*panel).empty());
        // The content is already in the tree during the opening but fully transparent, so its
        // opacity is checked and not its presence.
        for (const char* part : c.content) EXPECT_EQ(get<stage::DisplayObject>(part)->alpha(), 0) << part;
        EXPECT_EQ(get<stage::DisplayObject>("Symbol11_19")->alpha(), 1) << "the menu stays";
        // One more tick reaches frame 40, where captions and content appear together and the panel
        // stops.
        tick();
        for (const char* part : c.content) EXPECT_EQ(get<stage::DisplayObject>(part)->alpha(), 1) << part;
        EXPECT_EQ(panel->currentFrame(), 40);
        EXPECT_FALSE(panel->isPlaying());
        const auto texts = textsOf(*panel);
        ASSERT_EQ(texts.size(), c.texts);
        EXPECT_EQ(texts[0]->text(), "الوحدة الخامسة");
        EXPECT_EQ(texts[1]->text(), c.lessonCaption);
        // The wheels belong to the opening and are gone once it ends.
        EXPECT_EQ(panel->child("wheel1"), nullptr);
        tick(10);
        EXPECT_EQ(panel->currentFrame(), 40);
        // Back to the home screen, so the next case enters its section afresh and finds its panel
        // on frame 1.
        root().gotoAndPlay(1);
    }
}

TEST_F(LessonTest, LeavingDuringTheOpeningAndReturningStartsItAgain) {
    click("button_3");
    // Five ticks put the item on frame 6, short of frame 10 where its button is bound.
    tick(5);
    click("Symbol11_19/button_8");  // not live yet: nothing happens
    EXPECT_EQ(root().currentFrame(), 7);
    tick(15);
    // 1 + 5 + 15 = 21: the clicks take no tick of their own, and the dead one did not disturb the
    // opening.
    EXPECT_EQ(get<stage::Clip>("help_55")->currentFrame(), 21);
    click("Symbol11_19/button_8");
    ASSERT_EQ(root().currentFrame(), 1);
    click("button_3");
    // Back on frame 1 and not 21, so the panel did not resume where it was left.
    EXPECT_EQ(get<stage::Clip>("help_55")->currentFrame(), 1);
    EXPECT_TRUE(textsOf(*get<stage::Clip>("help_55")).empty());
}

TEST_F(LessonTest, RootCaptionsStayBetweenSectionsAndLeaveForTheTextbook) {
    // Reads the tree at each call, so the same lambda serves before and after every move.
    const auto captions = [&] { return textsOf(root()); };
    const auto home = captions();
    ASSERT_EQ(home.size(), 4u);
    EXPECT_EQ(home[0]->text(), "جغرافيا");
    EXPECT_EQ(home[1]->text(), "الصف الأول الثانوى");
    click("button_1");
    tick(20);
    // The lists hold pointers, so equality here means the same blocks in the same order, not
    // merely the same words.
    EXPECT_EQ(captions(), home) << "the same instances carry over";
    click("button_4");
    tick();
    EXPECT_EQ(root().currentFrame(), 41);
    EXPECT_TRUE(captions().empty());
    // Full screen is left first, so that being in it after the return can come only from a new
    // request. The count is taken after this, which lets the check ask for exactly one more.
    platform.leaveFullScreen();
    const int requests = platform.fullScreenRequests();
    click("ret");
    EXPECT_EQ(root().currentFrame(), 1);
    EXPECT_FALSE(root().isPlaying());
    EXPECT_TRUE(platform.fullScreen());
    EXPECT_EQ(platform.fullScreenRequests(), requests + 1);
    EXPECT_EQ(captions().size(), 4u);
}

TEST_F(LessonTest, TheTextbookIsEnteredOnFortyAndRestsOnFortyOne) {
    // Counted beforehand because start-up has already made a request; only the difference matters.
    const int requests = platform.fullScreenRequests();
    click("button_4");
    EXPECT_EQ(root().currentFrame(), 40);
    // Still playing on the entry frame, with the return button already live, so a pupil need not
    // wait for the resting frame.
    EXPECT_TRUE(root().isPlaying());
    EXPECT_TRUE(get<stage::Button>("ret")->isLive());
    EXPECT_EQ(platform.fullScreenRequests(), requests + 1);
    tick();
    EXPECT_EQ(root().currentFrame(), 41);
    EXPECT_FALSE(root().isPlaying());
    EXPECT_NE(find("Symbol7_61"), nullptr);
    EXPECT_NE(find("mbk"), nullptr);
    // Five more ticks show that the stop holds.
    tick(5);
    EXPECT_EQ(root().currentFrame(), 41);
}

TEST_F(LessonTest, TheTitleBlockLoopsWithItsCaptionsKept) {
    auto* title = get<stage::Clip>("Symbol5_8");
    // Kept from before the loop, to compare the blocks themselves with those found after it.
    const auto texts = textsOf(*title);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->text(), "الوحـدة الخامسة");
    EXPECT_EQ(texts[1]->text(), "الدرس الخامس ");
    EXPECT_EQ(texts[2]->text(), "\"النقل والمواصلات في مصر\" ");
    // Brings the clip round to frame 1 again; it is still playing, so it got there by looping and
    // not by standing still.
    tick(25);
    EXPECT_EQ(title->currentFrame(), 1);
    EXPECT_TRUE(title->isPlaying());
    EXPECT_EQ(textsOf(*title), texts);
    // The menu's current-entry caption played its entrance and stopped.
    EXPECT_EQ(get<stage::Clip>("Symbol4_9")->currentFrame(), 10);
    EXPECT_FALSE(get<stage::Clip>("Symbol4_9")->isPlaying());
}

TEST_F(LessonTest, TitleLabelsStopOnTheirLastFrame) {
    for (const auto& [label, cls, last] :
         {std::tuple{"rr1", "Symbol15_21", 15}, std::tuple{"rr2", "Symbol2_54", 15},
          std::tuple{"rr3", "Symbol33_56", 15}, std::tuple{"rr4", "Symbol37_62", 17}}) {
        SCOPED_TRACE(cls);
        root().gotoAndPlay(label);
        // A clip starting on frame 1 reaches frame 15 after 14 ticks, so last + 5 leaves six to
        // spare, in which one that failed to stop would run on or wrap.
        tick(last + 5);
        auto* t = get<stage::Clip>(cls);
        EXPECT_EQ(t->currentFrame(), last);
        EXPECT_FALSE(t->isPlaying());
        EXPECT_EQ(textsOf(*t).size(), 1u);
    }
}

// Each parameter pairs a platform name, handed to the fixture before the lesson starts, with the
// way of quitting expected on it.
class QuitTest : public LessonTest,
                 public ::testing::WithParamInterface<std::tuple<std::string, app::QuitPath>> {
protected:
    QuitTest() : LessonTest(std::get<0>(GetParam())) {}
};

TEST_P(QuitTest, ExitEndsTheLessonThroughThePlatformsOwnPath) {
    click("ext");
    ASSERT_TRUE(platform.quit());
    EXPECT_EQ(*platform.quit(), std::get<1>(GetParam()));
    // On the host path exactly one command, "quit", must have been sent; on the other path there
    // must be none.
    const auto expected = *platform.quit() == app::QuitPath::Host ? std::vector<std::string>{"quit"}
                                                                  : std::vector<std::string>{};
    EXPECT_EQ(platform.hostCommands(), expected);
}

// The names fix the rule: "Windows" counts wherever it stands in the name, as in "Microsoft
// Windows 11", but in that case only, since "windows" takes the ordinary exit.
INSTANTIATE_TEST_SUITE_P(Platforms, QuitTest,
                         ::testing::Values(std::tuple{std::string("Windows"), app::QuitPath::Host},
                                           std::tuple{std::string("Microsoft Windows 11"),
                                                      app::QuitPath::Host},
                                           std::tuple{std::string("windows"), app::QuitPath::Exit},
                                           std::tuple{std::string("Linux"), app::QuitPath::Exit},
                                           std::tuple{std::string("Android"), app::QuitPath::Exit}),
                         // Named by the platform, so that a case keeps its name from one run to the next.
                         [](const ::testing::TestParamInfo<QuitTest::ParamType>& info) {
                             std::string name;
                             for (const char c : std::get<0>(info.param)) {
                                 // GoogleTest allows no spaces in a case name, so "Microsoft
                                 // Windows 11" becomes "MicrosoftWindows11". The cast is needed
                                 // because isalnum is undefined for negative char values. Names
                                 // must stay distinct after this, as "Windows" and "windows" do.
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

// A damaged install: each broken or missing file is said once, in one line naming
// it, and the lesson still starts and draws.
TEST(DamagedInstall, EachFaultIsOneLineNamingTheFile) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("lesson_damaged_" + std::to_string(testsupport::processId()));
    // Clears what an earlier run with the same id may have left; a missing folder is no error.
    fs::remove_all(dir);
    fs::copy(LESSON_SOURCE_DIR "/assets", dir, fs::copy_options::recursive);
    fs::remove(dir / "fonts" / "LiberationSans-Bold.ttf");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the session reads it.
    std::ofstream(dir / "art" / "cloud.svg", std::ios::trunc) << "<svg broken";
    std::ofstream(dir / "clips" / "zz-broken.xml")
        << "<library><clip class=\"Broken_1\" frames=\"x\"/></library>";
    {
        // The session lives in a block of its own so that it is gone before the folder is removed;
        // on Windows a file still held open could not be deleted.
        app::HeadlessSession h({dir});
        ASSERT_TRUE(h.session.start());
        for (int i = 0; i < 30; ++i) h.session.advance();
        h.session.renderer().resize(640, 480);
        // Drawn twice, to show that a fault met while drawing is not reported again with the next
        // picture.
        h.session.renderer().render(h.stage());
        h.session.renderer().render(h.stage());
        const auto& lines = h.diagnostics.lines();
        // Counts lines holding the text and not its occurrences, which is what one line for each
        // fault asks for.
        auto count = [&](const std::string& needle) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(needle) != std::string::npos; });
        };
        EXPECT_EQ(count("LiberationSans-Bold.ttf"), 1);
        EXPECT_EQ(count("cloud.svg"), 1);
        EXPECT_EQ(count("zz-broken.xml:1"), 1);
        // Three faults were made, so three lines in all: nothing is reported that the counts above
        // did not name.
        EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    }
    fs::remove_all(dir);
}
