// The application as a user meets it: its command line, and its window's events
// (resizes, other densities, full screen, mouse, touch and the cursor) sent through
// SDL's own event queue on the dummy video driver.

#include <SDL.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LessonFixture.h"
#include "app/Options.h"
#include "app/SdlServices.h"
#include "app/SingleCopy.h"
#include "app/WindowInput.h"
#include "app/WindowLoop.h"
#include "app/WindowPlacement.h"
#include "files/ReadFile.h"
#include "render/Renderer.h"
#include "support/Process.h"
#include "support/ViewFacts.h"

namespace {

// --- command line -------------------------------------------------------------

stage::Result<app::Options> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "lesson");
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& a : args) argv.push_back(a.data());
    return app::parseOptions(int(argv.size()), argv.data());
}

TEST(Options, EveryOptionStillParses) {
    auto o = parse(
        {"--headless", "--size", "1920x1080", "--os-name", "Android", "--seed", "7", "--script", "s.txt"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->width, 1920);
    EXPECT_EQ(o->height, 1080);
    EXPECT_EQ(o->osName, "Android");
    EXPECT_EQ(o->seed, 7u);
    EXPECT_EQ(o->script, "s.txt");
    o = parse({"--windowed"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->windowed);
    EXPECT_FALSE(o->mute);
    o = parse({"--mute", "--windowed"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->mute);
    o = parse({"--kiosk", "--display", "2"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->kiosk);
    EXPECT_EQ(o->display, 2);
    o = parse({"--gallery", "out", "--states", "st.txt"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->gallery, "out");
    EXPECT_EQ(o->states, "st.txt");
}

TEST(Options, HelpAndVersionWinOverTheRestOfTheLine) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--headless", "--help"}, {"--help", "--no-such-option"}}) {
        auto o = parse(args);
        ASSERT_TRUE(o) << args.back() << ": " << o.error();
        EXPECT_TRUE(o->help);
    }
    auto o = parse({"--size", "800x600", "--version"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->version);
}

TEST(Options, ErrorsAreOneLineNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{{{"--bogus"}, "unknown option --bogus"},
                                           {{"--size", "800"}, "--size takes WIDTHxHEIGHT"},
                                           {{"--size", "0x600"}, "--size takes WIDTHxHEIGHT"},
                                           {{"--seed", "-3"}, "--seed takes a whole number"},
                                           {{"--script"}, "--script needs a file"},
                                           {{"--headless"}, "--headless needs --script FILE"},
                                           {{"--states", "st.txt"}, "--states needs --gallery OUT_DIR"},
                                           {{"--display", "0"}, "--display takes a display number from 1"},
                                           {{"--display", "2x"}, "--display takes a display number from 1"},
                                           {{"--display"}, "--display needs a display number"},
                                           {{"--kiosk", "--windowed"}, "cannot go together"}}) {
        const auto o = parse(c.args);
        ASSERT_FALSE(o) << c.args.front();
        EXPECT_NE(o.error().find(c.says), std::string::npos) << o.error();
        EXPECT_EQ(o.error().find('\n'), std::string::npos) << o.error();
    }
}

testsupport::Ran runLesson(const std::vector<std::string>& args) {
    return testsupport::run(LESSON_BINARY, args);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const auto help = runLesson({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty()) << help.err;
    for (const char* part :
         {"usage: lesson", "--windowed", "--kiosk", "--display N", "--mute", "--headless", "--size WxH",
          "--os-name", "--seed", "--script", "--gallery", "--states", "--version", "Exit status:"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    const auto version = runLesson({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "lesson " LESSON_VERSION "\n");
}

TEST(CommandLine, AWrongLineIsOneLineOnStandardErrorWithStatusTwo) {
    const auto r = runLesson({"--frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "lesson: unknown option --frobnicate (lesson --help lists the options)\n");
}

// A state that cannot be run is a states file that cannot be run, as --help says. The
// folders are named in Arabic, as a teacher may name them: on Windows a narrow path is the
// ANSI code page, which cannot name them.
TEST(CommandLine, AGalleryWithAFailingStateExitsTwo) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) /
                         ("app_test_gallery_" + std::to_string(testsupport::processId())) / u8"معرض";
    fs::create_directories(dir);
    std::ofstream(dir / u8"حالات.txt")
        << "sizes *: 320x240\nhome/settled: tick 2\nhome/broken: click nowhere\n";
    const fs::path out = dir / u8"الصور";
    const auto r = runLesson({"--gallery", files::utf8(out), "--states", files::utf8(dir / u8"حالات.txt")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("حالات.txt:3: home/broken: "), std::string::npos) << r.err;
    // The sections' own states are shot as well as the file's.
    EXPECT_TRUE(fs::exists(out / "home/settled-320x240.png"));
    EXPECT_TRUE(fs::exists(out / "home/start-320x240.png"));
    EXPECT_TRUE(fs::exists(out / "quiz/page-21-320x240.png"));
    EXPECT_TRUE(fs::exists(out / "home.png"));
    fs::remove_all(dir.parent_path());
}

// --- where the window goes, and one copy -----------------------------------------

TEST(WindowPlacement, TheDisplayAskedForElseThePointersElseTheFirst) {
    const std::vector<app::ScreenRect> two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    struct Case {
        int asked;
        std::optional<app::ScreenPoint> pointer;
        int index;
        std::string note;
    };
    for (const Case& c : std::vector<Case>{
             {0, app::ScreenPoint{2500, 0}, 1, ""},
             {0, app::ScreenPoint{1919, 1079}, 0, ""},
             {0, app::ScreenPoint{1920, -200}, 1, ""},
             {0, app::ScreenPoint{5000, 5000}, 0, ""},
             {0, std::nullopt, 0, ""},
             {1, app::ScreenPoint{2500, 0}, 0, ""},
             {2, std::nullopt, 1, ""},
             {3, app::ScreenPoint{2500, 0}, 1,
              "display 3 does not exist (there are 2); the lesson opens on the display that holds the "
              "pointer"},
         }) {
        SCOPED_TRACE(std::to_string(c.asked) +
                     (c.pointer ? " at " + std::to_string(c.pointer->x) : " no pointer"));
        const auto got = app::chooseDisplay(two, c.asked, c.pointer);
        EXPECT_EQ(got.index, c.index);
        EXPECT_EQ(got.note, c.note);
    }
    EXPECT_EQ(
        app::chooseDisplay(std::span(two).first(1), 2, std::nullopt).note,
        "display 2 does not exist (there is 1); the lesson opens on the display that holds the pointer");
}

TEST(WindowPlacement, TheWindowedSizeKeepsTheLessonsShapeWithinFourFifthsCentred) {
    struct Case {
        app::ScreenRect usable, window;
    };
    for (const Case& c : std::vector<Case>{
             {{0, 0, 1920, 1080}, {448, 156, 1024, 768}},
             {{0, 0, 1024, 768}, {102, 77, 819, 614}},       // never the whole screen
             {{1920, 0, 800, 1280}, {2000, 400, 640, 480}},  // an upright screen: the width decides
             {{0, 27, 1366, 741}, {288, 101, 789, 592}},     // below a panel
             {{0, 0, 3840, 2160}, {1408, 696, 1024, 768}},   // no larger than the design
         }) {
        SCOPED_TRACE(std::to_string(c.usable.w) + "x" + std::to_string(c.usable.h));
        EXPECT_EQ(app::windowedRect(c.usable), c.window);
    }
}

TEST(SingleCopy, OneHolderAtATimeAndALockAKilledHolderLeftIsFree) {
#if defined(_WIN32)
    GTEST_SKIP() << "one copy a display is kept through flock, which Windows lacks: no lock is kept there";
#else
    const auto file = std::filesystem::path(testing::TempDir()) /
                      ("single_copy_" + std::to_string(testsupport::processId()) + ".lock");
    std::filesystem::remove(file);
    {
        app::SingleCopy first(file);
        ASSERT_EQ(first.state(), app::SingleCopy::State::Mine) << first.problem();
        EXPECT_FALSE(first.holdersWindow());
        first.tellWindow(0x2a00007);
        app::SingleCopy second(file);
        EXPECT_EQ(second.state(), app::SingleCopy::State::Taken);
        EXPECT_EQ(second.holdersWindow(), std::optional<std::uint64_t>(0x2a00007));
    }
    {
        app::SingleCopy again(file);
        EXPECT_EQ(again.state(), app::SingleCopy::State::Mine) << "let go with its holder";
        EXPECT_FALSE(again.holdersWindow()) << "what the last holder left is stale";
    }
    // A holder killed outright, as by a crash.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app::SingleCopy held(file);
        held.tellWindow(77);
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::exists(file));
    app::SingleCopy after(file);
    EXPECT_EQ(after.state(), app::SingleCopy::State::Mine);
    EXPECT_FALSE(after.holdersWindow());
    // A place where no lock can be made: the lesson goes on, told why.
    app::SingleCopy nowhere("/proc/no-such-folder/lesson.lock");
    EXPECT_EQ(nowhere.state(), app::SingleCopy::State::Unavailable);
    EXPECT_NE(nowhere.problem().find("/proc/no-such-folder/lesson.lock"), std::string::npos);
    std::filesystem::remove(file);
#endif
}

// --- the window's events ------------------------------------------------------

struct Video {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ~Video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

class WindowInputTest : public LessonTest {
protected:
    void SetUp() override {
        LessonTest::SetUp();
        ASSERT_TRUE(video.ok) << SDL_GetError();
        window.reset(SDL_CreateWindow("lesson", 0, 0, 1024, 768, SDL_WINDOW_RESIZABLE));
        ASSERT_TRUE(window) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        input = std::make_unique<app::WindowInput>(
            window.get(), stage(), renderer,
            [this] {
                // The pixels behind the window: `density` of them per window unit.
                app::PixelSize s;
                SDL_GetWindowSize(window.get(), &s.width, &s.height);
                return app::PixelSize{s.width * density, s.height * density};
            },
            [this](app::PixelSize s) { resizes.push_back(s); });
        input->fitDrawable();
    }

    // Through the queue, as the window loop takes them.
    void send(SDL_Event e) {
        e.common.timestamp = SDL_GetTicks();
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        drain();
    }
    void drain() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) input->handle(e);
    }
    void tickAll(int n) {
        for (int i = 0; i < n; ++i) {
            headless->session.advance();
            input->afterTick();
        }
    }

    // A lesson point in window units, through the current fit.
    stage::Point onWindow(stage::Point p) const {
        const auto& f = renderer.fit();
        return {(p.x * f.scale + f.offsetX) / density, (p.y * f.scale + f.offsetY) / density};
    }
    stage::Point centreOf(const std::string& path) {
        const auto* n = find(path);
        EXPECT_NE(n, nullptr) << path;
        return n ? app::pointAt(*n).value_or(stage::Point{-1, -1}) : stage::Point{-1, -1};
    }

    SDL_Event mouse(Uint32 type, stage::Point lesson, Uint32 which = 0) {
        const auto w = onWindow(lesson);
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = SDL_GetWindowID(window.get());
            e.motion.which = which;
            e.motion.x = int(w.x);
            e.motion.y = int(w.y);
        } else {
            e.button.windowID = SDL_GetWindowID(window.get());
            e.button.which = which;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = int(w.x);
            e.button.y = int(w.y);
        }
        return e;
    }
    SDL_Event finger(Uint32 type, stage::Point lesson, SDL_FingerID id = 1) {
        const auto w = onWindow(lesson);
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window.get(), &ww, &wh);
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 7;
        e.tfinger.fingerId = id;
        e.tfinger.x = float(w.x / ww);
        e.tfinger.y = float(w.y / wh);
        e.tfinger.pressure = 1;
        e.tfinger.windowID = SDL_GetWindowID(window.get());
        return e;
    }
    SDL_Event windowEvent(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(window.get());
        return e;
    }
    void clickWithMouse(stage::Point at) {
        send(mouse(SDL_MOUSEMOTION, at));
        send(mouse(SDL_MOUSEBUTTONDOWN, at));
        send(mouse(SDL_MOUSEBUTTONUP, at));
    }
    void tap(stage::Point at, SDL_FingerID id = 1) {
        send(finger(SDL_FINGERDOWN, at, id));
        send(finger(SDL_FINGERUP, at, id));
    }
    stage::Clip* summaryPager() {
        return const_cast<stage::Clip*>(dynamic_cast<const stage::Clip*>(find("summary")));
    }

    Video video;
    render::Renderer& renderer = headless->session.renderer();
    app::Window window;
    int density = 1;
    std::vector<app::PixelSize> resizes;
    std::unique_ptr<app::WindowInput> input;
};

TEST_F(WindowInputTest, ResizingKeepsTheLessonLetterboxedAndItsControlsWhereTheyAreDrawn) {
    EXPECT_EQ(input->drawable(), (app::PixelSize{1024, 768}));
    struct Case {
        int w, h;
        double scale, offsetX, offsetY;
    };
    for (const Case& c : {Case{2048, 768, 1, 512, 0}, Case{1024, 1536, 1, 0, 384}, Case{512, 384, 0.5, 0, 0},
                          Case{1920, 1080, 1.40625, 240, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        SDL_SetWindowSize(window.get(), c.w, c.h);
        drain();  // the window's own size event
        ASSERT_EQ(resizes.back(), (app::PixelSize{c.w, c.h}));
        EXPECT_EQ(renderer.width(), c.w);
        EXPECT_EQ(renderer.height(), c.h);
        EXPECT_DOUBLE_EQ(renderer.fit().scale, c.scale);
        EXPECT_DOUBLE_EQ(renderer.fit().offsetX, c.offsetX);
        EXPECT_DOUBLE_EQ(renderer.fit().offsetY, c.offsetY);
        EXPECT_TRUE(input->takeRedraw());
    }
    // In the last, widest window the mouse still lands on the button it points at.
    clickWithMouse(centreOf("button_2"));
    tick(2);
    EXPECT_EQ(root().currentLabel(), "rr2");
}

TEST_F(WindowInputTest, AScreenOfAnotherDensityGivesMorePixelsAtTheSameWindowSize) {
    const std::size_t before = resizes.size();
    density = 2;
    send(windowEvent(SDL_WINDOWEVENT_DISPLAY_CHANGED));
    ASSERT_EQ(resizes.size(), before + 1);
    EXPECT_EQ(resizes.back(), (app::PixelSize{2048, 1536}));
    // Drawn at twice the scale (crisp), not stretched from the old pixels.
    EXPECT_DOUBLE_EQ(renderer.fit().scale, 2);
    // Mouse positions still come in window units.
    clickWithMouse(centreOf("button_3"));
    tick(2);
    EXPECT_EQ(root().currentLabel(), "rr3");
    // Nothing changed: no new texture.
    send(windowEvent(SDL_WINDOWEVENT_DISPLAY_CHANGED));
    EXPECT_EQ(resizes.size(), before + 1);
}

TEST_F(WindowInputTest, FullScreenOnAndOffRefitsToTheNewSize) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "SDL's dummy driver on Windows keeps the window's size on full screen (800x600 under Wine)";
#endif
    SDL_SetWindowSize(window.get(), 800, 600);
    drain();
    ASSERT_EQ(renderer.width(), 800);
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    // F11's path.
    app::SdlPlatform sdlPlatform(window.get(), app::WindowMode::Windowed, "Linux", diagnostics);
    sdlPlatform.toggleFullScreen();
    drain();  // the driver's own events
    EXPECT_EQ(renderer.width(), desktop.w);
    EXPECT_EQ(renderer.height(), desktop.h);
    EXPECT_DOUBLE_EQ(renderer.fit().scale, std::min(desktop.w / 1024.0, desktop.h / 768.0));
    sdlPlatform.leaveFullScreen();
    drain();
    EXPECT_FALSE(SDL_GetWindowFlags(window.get()) & SDL_WINDOW_FULLSCREEN);
    // The dummy driver keeps the full-screen size; a window manager gives the old one
    // back, and either way the lesson fits what the window has.
    int w = 0, h = 0;
    SDL_GetWindowSize(window.get(), &w, &h);
    EXPECT_EQ(renderer.width(), w);
    EXPECT_EQ(renderer.height(), h);
    SDL_SetWindowSize(window.get(), 800, 600);
    drain();
    EXPECT_EQ(renderer.width(), 800);
    EXPECT_EQ(renderer.height(), 600);
}

// The lesson is assembled while SDL makes the window: the full screen its first frame asks
// for is made once the window is there; a development window stays a window.
TEST_F(WindowInputTest, FullScreenAskedBeforeTheWindowIsMadeOnceItIsThere) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "SDL's dummy driver on Windows keeps the window's size on full screen (800x600 under Wine)";
#endif
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    for (const auto mode : {app::WindowMode::Windowed, app::WindowMode::FullScreen}) {
        SDL_SetWindowSize(window.get(), 800, 600);
        drain();
        app::SdlPlatform early(mode, "Linux", diagnostics);
        early.requestFullScreen();
        EXPECT_FALSE(SDL_GetWindowFlags(window.get()) & SDL_WINDOW_FULLSCREEN);
        early.attach(window.get(), app::WindowPlaces{});
        drain();
        const bool full = mode == app::WindowMode::FullScreen;
        EXPECT_EQ(early.fullScreen(), full);
        EXPECT_EQ(renderer.width(), full ? desktop.w : 800);
        early.leaveFullScreen();
        drain();
    }
}

TEST_F(WindowInputTest, ATapIsAClickAndTheSystemsMouseCopiesOfItAreLeftOut) {
    click("button_1");
    tick(2);
    ASSERT_NE(summaryPager(), nullptr);
    ASSERT_EQ(summaryPager()->currentFrame(), 1);
    const auto next = centreOf("summary/button_22");
    // As a system that makes mouse events from touch delivers a tap.
    send(finger(SDL_FINGERDOWN, next));
    send(mouse(SDL_MOUSEMOTION, next, SDL_TOUCH_MOUSEID));
    send(mouse(SDL_MOUSEBUTTONDOWN, next, SDL_TOUCH_MOUSEID));
    send(finger(SDL_FINGERUP, next));
    send(mouse(SDL_MOUSEBUTTONUP, next, SDL_TOUCH_MOUSEID));
    send(mouse(SDL_MOUSEMOTION, next, SDL_TOUCH_MOUSEID));
    EXPECT_EQ(summaryPager()->currentFrame(), 2) << "one page for one tap";
    // A lifted finger leaves nothing hovered, not even through the mouse's copy of it.
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Arrow);
    // And a real mouse still clicks.
    clickWithMouse(centreOf("summary/button_22"));
    EXPECT_EQ(summaryPager()->currentFrame(), 3);
}

TEST_F(WindowInputTest, ASecondFingerNeitherClicksNorDisturbsTheFirst) {
    const stage::Point empty{512, 700};
    ASSERT_EQ(stage().hitTest(empty), nullptr);
    const auto questions = centreOf("button_2");
    send(finger(SDL_FINGERDOWN, empty, 1));
    tap(questions, 2);
    send(finger(SDL_FINGERMOTION, questions, 2));
    // Nor does the mouse, while a finger holds the pointer.
    clickWithMouse(questions);
    send(finger(SDL_FINGERUP, empty, 1));
    send(finger(SDL_FINGERUP, questions, 2));  // lifted after the first: still nobody's
    tick(2);
    EXPECT_EQ(root().currentFrame(), 1);
    tap(questions, 2);
    tick(2);
    EXPECT_EQ(root().currentLabel(), "rr2");
}

TEST_F(WindowInputTest, AFingerDragsThePageWithTheHandShown) {
    click("button_4");
    tick(2);
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    tick(1);
    const std::string holderPath = "mbk/myLoader/content/imageHolder";
    const auto* holder = find(holderPath);
    ASSERT_NE(holder, nullptr);
    const double x0 = holder->transform().x, y0 = holder->transform().y;
    const auto from = centreOf(holderPath);
    send(finger(SDL_FINGERDOWN, from));
    send(finger(SDL_FINGERMOTION, {from.x + 15, from.y + 10}));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Hand);
    // The viewer is shown at half size: a lesson pixel is two of its own.
    EXPECT_NEAR(holder->transform().x - x0, 30, 0.5);
    EXPECT_NEAR(holder->transform().y - y0, 20, 0.5);
    // A second finger moving meanwhile does not move the page.
    send(finger(SDL_FINGERDOWN, {from.x + 100, from.y}, 2));
    send(finger(SDL_FINGERMOTION, {from.x + 200, from.y + 50}, 2));
    EXPECT_NEAR(holder->transform().x - x0, 30, 0.5);
    send(finger(SDL_FINGERUP, {from.x + 15, from.y + 10}));
    send(finger(SDL_FINGERUP, {from.x + 200, from.y + 50}, 2));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Arrow);
}

TEST_F(WindowInputTest, TheCursorIsTheHandOverLiveControlsAndFollowsOneThatArrivesUnderAStillPointer) {
    send(mouse(SDL_MOUSEMOTION, centreOf("button_2")));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Hand);
    send(mouse(SDL_MOUSEMOTION, {512, 700}));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Arrow);

    // Near the rim of the summary's menu item once it has grown to full size and been bound.
    click("button_1");
    tick(12);
    const auto* grown = get<stage::Button>("Symbol11_19/button_8");
    ASSERT_TRUE(grown->isLive());
    stage::Point item = centreOf("Symbol11_19/button_8");
    while (stage().hitTest({item.x + 1, item.y}) == grown) item.x += 1;
    item.x -= 3;
    click("Symbol11_19/button_8");  // home again
    tick(2);
    ASSERT_EQ(root().currentFrame(), 1);

    // The pointer rests there while the summary opens again and its item grows from
    // six tenths of its size until it lies under the pointer.
    click("button_1");
    send(mouse(SDL_MOUSEMOTION, item));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Arrow);
    tickAll(12);
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Hand);
    // Leaving the window takes the hand away.
    send(windowEvent(SDL_WINDOWEVENT_LEAVE));
    input->updateCursor();
    EXPECT_EQ(input->shownCursor(), stage::Cursor::Arrow);
}

// --- the window's loop ---------------------------------------------------------

// Time stands still until the loop waits with nothing queued; the wait then runs out at once.
struct TestClock : app::LoopClock {
    std::int64_t ns = 0;
    std::int64_t nowNs() override { return ns; }
};

struct TestEvents : app::EventSource {
    explicit TestEvents(TestClock& c) : clock(c) {}
    bool next(SDL_Event& e, int timeoutMs) override {
        std::unique_lock lock(mutex);
        if (queue.empty() && !woken && timeoutMs > 0) {
            if (waitForWake)
                woken_.wait_for(lock, std::chrono::seconds(10), [&] { return woken; });
            else
                clock.ns += std::int64_t(timeoutMs) * 1'000'000;
        }
        if (std::exchange(woken, false)) {
            e = SDL_Event{};
            e.type = SDL_USEREVENT;
            return true;
        }
        if (queue.empty()) return false;
        e = queue.front();
        queue.pop_front();
        return true;
    }
    void wake() override {
        std::lock_guard lock(mutex);
        woken = true;
        woken_.notify_all();
    }
    void push(const SDL_Event& e) {
        std::lock_guard lock(mutex);
        queue.push_back(e);
    }

    TestClock& clock;
    std::mutex mutex;
    std::condition_variable woken_;
    std::deque<SDL_Event> queue;
    bool woken = false;
    bool waitForWake = false;  // a wait lasts until a load completes, with time standing still
};

struct TestPresenter : app::Presenter {
    SDL_Point drawableSize() override {
        SDL_Point p;
        SDL_GetWindowSize(window, &p.x, &p.y);
        return p;
    }
    void resized() override { ++wholeFrames; }
    void present(const render::Renderer& frame,
                 std::span<const render::Renderer::PixelRect> changed) override {
        last.assign(changed.begin(), changed.end());
        size = {frame.width(), frame.height()};
    }
    const char* name() const override { return "test"; }

    SDL_Window* window = nullptr;
    int wholeFrames = 0;
    std::vector<render::Renderer::PixelRect> last;
    app::PixelSize size;
};

class WindowLoopTest : public WindowInputTest {
protected:
    void SetUp() override {
        WindowInputTest::SetUp();
        presenter.window = window.get();
        sdlPlatform.emplace(window.get(), app::WindowMode::FullScreen, "Linux", diagnostics);
        loop.emplace(headless->session, *input, presenter, *sdlPlatform, events, clock);
        loop->showWhole();
    }
    void TearDown() override { loop.reset(); }
    // Rounds until `n` more ticks have run.
    void rounds(int ticks) {
        const auto until = stage().tickCount() + std::uint64_t(ticks);
        while (stage().tickCount() < until) ASSERT_TRUE(loop->step());
    }
    void key(SDL_Keycode k) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        events.push(e);
        ASSERT_TRUE(loop->step());
    }
    bool fullScreen() { return SDL_GetWindowFlags(window.get()) & SDL_WINDOW_FULLSCREEN; }

    TestClock clock;
    TestEvents events{clock};
    TestPresenter presenter;
    std::optional<app::SdlPlatform> sdlPlatform;
    std::optional<app::WindowLoop> loop;
};

TEST_F(WindowLoopTest, EscLeavesFullScreenAndF11SwitchesIt) {
    ASSERT_EQ(SDL_SetWindowFullscreen(window.get(), SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
    key(SDLK_ESCAPE);
    EXPECT_FALSE(fullScreen());
    key(SDLK_ESCAPE);
    EXPECT_FALSE(fullScreen()) << "Esc only ever leaves";
    key(SDLK_F11);
    EXPECT_TRUE(fullScreen());
    key(SDLK_F11);
    EXPECT_FALSE(fullScreen());
}

TEST_F(WindowLoopTest, PointerEventsAreDrawnOncePerTickHoweverManyCame) {
    rounds(2);
    const auto shown = loop->framesShown();
    const auto ticks = stage().tickCount();
    // Fifty moves over the controls in one round, before the tick is due.
    for (int i = 0; i < 50; ++i)
        events.push(mouse(SDL_MOUSEMOTION, i % 2 ? centreOf("button_2") : centreOf("button_3")));
    ASSERT_TRUE(loop->step());
    EXPECT_EQ(stage().tickCount(), ticks);
    EXPECT_EQ(loop->framesShown(), shown) << "drawn before the tick";
    rounds(1);
    EXPECT_EQ(loop->framesShown(), shown + 1);
}

TEST_F(WindowLoopTest, AnExposedOrResizedWindowIsDrawnWholeAtOnce) {
    rounds(1);
    const int whole = presenter.wholeFrames;
    const auto ticks = stage().tickCount();
    events.push(windowEvent(SDL_WINDOWEVENT_EXPOSED));
    ASSERT_TRUE(loop->step());
    EXPECT_EQ(stage().tickCount(), ticks) << "not a tick later";
    EXPECT_EQ(presenter.wholeFrames, whole + 1);
    ASSERT_EQ(presenter.last.size(), 1u);
    EXPECT_EQ(presenter.last[0].w, 1024);
    EXPECT_EQ(presenter.last[0].h, 768);

    SDL_SetWindowSize(window.get(), 800, 600);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    events.push(windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED));
    ASSERT_TRUE(loop->step());
    EXPECT_EQ(stage().tickCount(), ticks);
    EXPECT_EQ(presenter.size, (app::PixelSize{800, 600}));
    ASSERT_EQ(presenter.last.size(), 1u);
    EXPECT_EQ(presenter.last[0].w, 800);
    EXPECT_EQ(presenter.last[0].h, 600);
}

TEST_F(WindowLoopTest, ACompletedLoadWakesTheLoopAndIsShownBeforeTheNextTick) {
    rounds(1);
    const auto ticks = stage().tickCount();
    const auto shown = loop->framesShown();
    bool delivered = false;
    events.waitForWake = true;
    headless->session.work().submit("a test's delivery",
                                    [&](const std::stop_token&) -> stage::WorkQueue::Delivery {
                                        return [&] {
                                            delivered = true;
                                            stage().markDirty();
                                        };
                                    });
    ASSERT_TRUE(loop->step());
    EXPECT_TRUE(delivered);
    EXPECT_EQ(stage().tickCount(), ticks);
    EXPECT_EQ(loop->framesShown(), shown + 1);
}

TEST_F(WindowLoopTest, TouchAndTheWheelReachTheLessonThroughTheLoop) {
    const auto summary = centreOf("button_1");
    events.push(finger(SDL_FINGERDOWN, summary));
    events.push(finger(SDL_FINGERUP, summary));
    rounds(2);
    EXPECT_EQ(root().currentLabel(), "rr1");
    click("Symbol11_19/button_8");  // home again
    rounds(2);

    click("button_4");
    rounds(2);
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    rounds(1);
    const std::string holder = "mbk/myLoader/content/imageHolder";
    ASSERT_NE(find(holder), nullptr);
    const double before = find(holder)->transform().scaleY;
    events.push(mouse(SDL_MOUSEMOTION, centreOf(holder)));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(window.get());
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1;
    events.push(wheel);
    rounds(1);
    EXPECT_GT(find(holder)->transform().scaleY, before);
}

// The mouse's moves between two ticks reach the lesson as the latest of them: one drag
// step and one frame a tick, with the page where the same moves handed on one at a time
// leave it, a press, its moves and its release inside one tick included. A press that
// may still be a tap hears every move: one that strays and comes back is no tap.
TEST_F(WindowLoopTest, TheMovesOfATickAreOneDragStepAndLeaveThePageWhereEachMoveWould) {
    click("button_4");
    rounds(2);
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    rounds(1);
    const auto* page = find("mbk/myLoader/content/imageHolder");
    ASSERT_NE(page, nullptr);
    const stage::Point c = centreOf("mbk/myLoader/content/imageHolder");
    const auto origin = [&] { return stage::Point{page->transform().x, page->transform().y}; };
    const auto reset = [&] {
        click("mbk/myLoader/content/normals");
        rounds(1);
    };
    // A press at the page's centre, moves back and forth, the last one to `end`.
    const auto moves = [&](int count, stage::Point end) {
        std::vector<SDL_Event> list{mouse(SDL_MOUSEBUTTONDOWN, c)};
        for (int i = 1; i < count; ++i)
            list.push_back(mouse(SDL_MOUSEMOTION, i % 2 ? stage::Point{c.x + 30, c.y + 20}
                                                        : stage::Point{c.x - 25, c.y - 15}));
        list.push_back(mouse(SDL_MOUSEMOTION, end));
        return list;
    };
    struct Case {
        const char* what;
        int count;
        stage::Point end;
        bool releasedInTheTick;
    };
    for (const Case& k :
         {Case{"within the limits, released a tick later", 30, {c.x + 40, c.y + 25}, false},
          Case{"far past the limits, released in the same tick", 12, {c.x + 300, c.y - 200}, true}}) {
        SCOPED_TRACE(k.what);
        const auto list = moves(k.count, k.end);
        // Each event handed on in its turn.
        reset();
        for (const auto& e : list) send(e);
        if (k.releasedInTheTick) send(mouse(SDL_MOUSEBUTTONUP, k.end));
        const stage::Point held = origin();
        if (!k.releasedInTheTick) send(mouse(SDL_MOUSEBUTTONUP, k.end));
        const stage::Point dropped = origin();

        reset();
        const auto handled = loop->movesHandled();
        const auto shown = loop->framesShown();
        for (const auto& e : list) events.push(e);
        if (k.releasedInTheTick) events.push(mouse(SDL_MOUSEBUTTONUP, k.end));
        rounds(1);
        EXPECT_EQ(loop->framesShown(), shown + 1);
        // The first move strays beyond a tap's reach: from then on only the latest counts.
        EXPECT_EQ(loop->movesHandled() - handled, 2u);
        if (!k.releasedInTheTick) {
            EXPECT_EQ(origin().x, held.x);
            EXPECT_EQ(origin().y, held.y);
            events.push(mouse(SDL_MOUSEBUTTONUP, k.end));
            rounds(1);
        }
        EXPECT_EQ(origin().x, dropped.x);
        EXPECT_EQ(origin().y, dropped.y);
    }

    // Strayed and back, then a second tap: no double-tap, so no zoom.
    reset();
    const double scale = page->transform().scaleY;
    for (const auto& e :
         {mouse(SDL_MOUSEBUTTONDOWN, c), mouse(SDL_MOUSEMOTION, {c.x + 30, c.y}), mouse(SDL_MOUSEMOTION, c),
          mouse(SDL_MOUSEBUTTONUP, c), mouse(SDL_MOUSEBUTTONDOWN, c), mouse(SDL_MOUSEBUTTONUP, c)})
        events.push(e);
    rounds(1);
    EXPECT_EQ(page->transform().scaleY, scale);
}

// SDL's wheel event says nothing of the keys: the loop carries Ctrl from the key
// events, in their order, to the reading view, which zooms with it.
TEST_F(WindowLoopTest, CtrlHeldWithTheWheelZoomsTheReadingViewAndEscClosesItFirst) {
    click("button_4");
    rounds(2);
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    rounds(1);
    const std::string reader = "mbk/myLoader/content/reader";
    const auto view = [&] {
        ViewFacts f;
        find(reader)->describe(f);
        return f;
    };
    click("mbk/myLoader/content/read_btn");
    ASSERT_TRUE(view().open);
    const auto ctrl = [](Uint32 type) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = SDLK_LCTRL;
        e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
        e.key.keysym.mod = type == SDL_KEYDOWN ? KMOD_LCTRL : KMOD_NONE;
        return e;
    };
    const auto wheel = [&](float notches) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(window.get());
        e.wheel.y = int(notches);
        e.wheel.preciseY = notches;
        return e;
    };
    events.push(mouse(SDL_MOUSEMOTION, {500, 400}));
    events.push(ctrl(SDL_KEYDOWN));
    events.push(wheel(1));
    rounds(1);
    EXPECT_EQ(view().zoom, 1.5);
    const double y = view().scroll.at(1);
    events.push(ctrl(SDL_KEYUP));
    events.push(wheel(-1));
    rounds(1);
    EXPECT_EQ(view().zoom, 1.5) << "let go, Ctrl no longer zooms";
    EXPECT_NEAR(view().scroll.at(1), y + 80, 1e-9);
    // A Ctrl let go in another window never comes up here.
    events.push(ctrl(SDL_KEYDOWN));
    events.push(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    events.push(wheel(1));
    rounds(1);
    EXPECT_EQ(view().zoom, 1.5);
    EXPECT_NEAR(view().scroll.at(1), y, 1e-9);

    ASSERT_EQ(SDL_SetWindowFullscreen(window.get(), SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
    key(SDLK_ESCAPE);
    EXPECT_FALSE(view().open);
    EXPECT_TRUE(fullScreen()) << "the first Esc only closes the view";
    key(SDLK_ESCAPE);
    EXPECT_FALSE(fullScreen());
}

// The window's own keys and fingers reach the open view: Page Down and Page Up scroll
// it a screen, a finger drawn rightwards steps to the next page, a tap on its close
// button closes it.
TEST_F(WindowLoopTest, ThePageKeysAndAFingersSwipeReachTheReadingView) {
    click("button_4");
    rounds(2);
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    rounds(1);
    const std::string reader = "mbk/myLoader/content/reader";
    const auto view = [&] {
        ViewFacts f;
        find(reader)->describe(f);
        return f;
    };
    click("mbk/myLoader/content/read_btn");
    ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10)));
    rounds(1);
    ASSERT_TRUE(view().open);
    const double screen = stage().height() - 64 - 60;
    key(SDLK_PAGEDOWN);
    EXPECT_NEAR(view().scroll.at(1), screen, 1e-9);
    key(SDLK_PAGEUP);
    EXPECT_EQ(view().scroll.at(1), 0);

    for (const double x : {300.0, 360.0, 420.0, 480.0, 500.0})
        events.push(finger(x == 300 ? SDL_FINGERDOWN : SDL_FINGERMOTION, {x, 400}));
    events.push(finger(SDL_FINGERUP, {500, 402}));
    rounds(1);
    EXPECT_EQ(view().page, 1);
    EXPECT_EQ(view().scroll.at(1), 0);

    const auto close = centreOf(reader + "/bar/close_btn");
    events.push(finger(SDL_FINGERDOWN, close));
    events.push(finger(SDL_FINGERUP, close));
    rounds(1);
    EXPECT_FALSE(view().open);
}

TEST_F(WindowLoopTest, TheLoopEndsWhenTheWindowClosesOrTheLessonQuits) {
    rounds(1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    events.push(quit);
    EXPECT_FALSE(loop->step());
    EXPECT_FALSE(loop->step());

    app::SdlPlatform other(window.get(), app::WindowMode::FullScreen, "Linux", diagnostics);
    app::WindowLoop second(headless->session, *input, presenter, other, events, clock);
    EXPECT_TRUE(second.step());
    other.exitApplication();
    EXPECT_FALSE(second.step());
}

}  // namespace

namespace {

struct Lines : stage::Diagnostics {
    std::vector<std::string> lines;
    void report(std::string_view line) override { lines.emplace_back(line); }
};

// What reaches standard error, at the descriptor, while `f` runs.
template <class F>
std::string stderrOf(F f) {
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(file), 2);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    std::fclose(file);
    return text;
}

}  // namespace

// With no sound device the lesson says so in one line of its own, and the sound
// library underneath (ALSA here, asked for a card that no machine has) says nothing.
TEST(SdlSoundTest, WithoutASoundDeviceOneLineAndNothingElse) {
    SDL_setenv("SDL_AUDIODRIVER", "alsa", 1);
    SDL_setenv("AUDIODEV", "hw:97", 1);
    Lines told;
    const std::string noise = stderrOf([&] {
        app::SdlSound sound(std::filesystem::path(LESSON_SOURCE_DIR) / "assets/sounds", told);
        sound.play("true1");
        sound.play("wrong");
    });
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(noise, "");
    ASSERT_EQ(told.lines.size(), 1u) << ::testing::PrintToString(told.lines);
    EXPECT_NE(told.lines[0].find("no audio device"), std::string::npos) << told.lines[0];
}

#if !defined(_WIN32)
// The lesson takes no typed text: X's input method is given an empty table of compose
// sequences in place of the locale's, which took most of SDL's start; a table the user
// names is kept.
TEST(SdlStart, NoComposeTableIsReadUnlessTheUserNamesOne) {
    Lines told;
    ::unsetenv("XCOMPOSEFILE");
    {
        const app::SdlLogRoute route = app::prepareSdl(told);
        const char* table = SDL_getenv("XCOMPOSEFILE");
        ASSERT_NE(table, nullptr);
        std::ifstream in(table);
        EXPECT_TRUE(in.is_open()) << table;
        EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << table;
    }
    SDL_setenv("XCOMPOSEFILE", "/home/pupil/.XCompose", 1);
    {
        const app::SdlLogRoute route = app::prepareSdl(told);
        EXPECT_STREQ(SDL_getenv("XCOMPOSEFILE"), "/home/pupil/.XCompose");
    }
    ::unsetenv("XCOMPOSEFILE");
}
#endif

// What SDL logs reaches the one diagnostics path, one line each.
TEST(SdlSoundTest, SdlsOwnMessagesGoThroughTheDiagnostics) {
    SDL_LogOutputFunction before = nullptr, after = nullptr;
    void *beforeData = nullptr, *afterData = nullptr;
    SDL_LogGetOutputFunction(&before, &beforeData);
    Lines told;
    const std::string noise = stderrOf([&] {
        const app::SdlLogRoute route = app::prepareSdl(told);
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "a test message");
    });
    EXPECT_EQ(noise, "");
    EXPECT_EQ(told.lines, std::vector<std::string>{"SDL: a test message"});
    // Once the route goes, nothing points at the diagnostics it was given.
    SDL_LogGetOutputFunction(&after, &afterData);
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterData, beforeData);
}
