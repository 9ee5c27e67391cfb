// The reading view over the textbook: it opens on the viewer's page over the whole
// stage, scrolls and steps by pointer, finger, wheel and keys, is rasterised for the
// window's pixels, and closes back to the viewer exactly as it was.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LessonFixture.h"
#include "app/Script.h"
#include "render/PageImage.h"
#include "stage/Clip.h"
#include "support/ViewFacts.h"

namespace {

namespace fs = std::filesystem;
using stage::Point;
using stage::TouchPhase;

const std::string viewer = "mbk/myLoader/content/";
const std::string reader = viewer + "reader";

class ReadingTest : public LessonTest {
protected:
    void SetUp() override {
        LessonTest::SetUp();
        headless->session.setApplicationDir(LESSON_APPLICATION_DIR);
        click("button_4");
        run(2);
        settle();
        run(1);
        ASSERT_NE(find(reader), nullptr);
    }

    void run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            headless->session.work().deliver();
            tick();
        }
    }
    void settle() { ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10))); }
    ViewFacts view() {
        ViewFacts f;
        find(reader)->describe(f);
        return f;
    }
    double scrollY() { return view().scroll.at(1); }
    double page() { return view().page.value_or(-1); }
    void key(const std::string& name) {
        const auto done = runner.run("key " + name);
        ASSERT_TRUE(done) << done.error();
    }
    void drag(Point from, Point to) {
        stage().pointerDown(from);
        stage().pointerMove({(from.x + to.x) / 2, (from.y + to.y) / 2});
        stage().pointerMove(to);
        stage().pointerUp(to);
    }
    const stage::Transform& holder() { return find(viewer + "imageHolder")->transform(); }
    std::string title() { return get<text::TextBlock>(viewer + "title_txt")->text(); }
    double currentImageID() {
        return std::get<double>(
            get<stage::Clip>(viewer.substr(0, viewer.size() - 1))->fields().at("currentImageID"));
    }
    bool insideView(const stage::DisplayObject* n) {
        for (; n; n = n->parent())
            if (n == find(reader)) return true;
        return false;
    }

    app::ScriptRunner runner{*headless};
};

TEST_F(ReadingTest, OpensOverEverythingAndClosesBackToTheViewerAsItWas) {
    click(viewer + "zoomin");
    click(viewer + "zoomin");
    drag(app::pointAt(*find(viewer + "imageHolder")).value(), {500, 420});
    click(viewer + "next_btn");
    settle();
    run(8);
    const stage::Transform before = holder();
    const std::string titleBefore = title();
    ASSERT_EQ(currentImageID(), 1);
    EXPECT_FALSE(view().open);

    click(viewer + "read_btn");
    ViewFacts v = view();
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.page, 1);
    EXPECT_EQ(v.zoom, 1);
    EXPECT_EQ(v.scroll, (std::vector<double>{0, 0}));
    const auto bounds = find(reader)->globalMatrix().apply(*find(reader)->bounds());
    EXPECT_NEAR(bounds.x0, 0, 1e-9);
    EXPECT_NEAR(bounds.y1, stage().height(), 1e-9);
    // Nothing of the lesson under it answers the pointer or the keyboard.
    for (const char* covered : {"ret", "mbk/myLoader/content/mn", "mbk/myLoader/content/zoomin"})
        EXPECT_TRUE(insideView(stage().hitTest(app::pointAt(*find(covered)).value()))) << covered;
    for (int i = 0; i < 6; ++i) {
        key("Tab");
        ASSERT_TRUE(stage().focus().current());
        EXPECT_TRUE(insideView(stage().focus().current()->node));
    }

    // Steps inside the view follow the viewer's order without moving the viewer.
    click(reader + "/bar/next_btn");
    click(reader + "/bar/next_btn");
    click(reader + "/bar/prev_btn");
    EXPECT_EQ(page(), 2);
    EXPECT_EQ(get<text::TextBlock>(reader + "/bar/page_txt")->text(), " ص 181");
    EXPECT_EQ(currentImageID(), 1);

    click(reader + "/bar/close_btn");
    EXPECT_FALSE(view().open);
    EXPECT_EQ(stage().overlay(), nullptr);
    EXPECT_EQ(holder(), before);
    EXPECT_EQ(title(), titleBefore);
    EXPECT_EQ(currentImageID(), 1);
    // mn and norm still do nothing, and the viewer's controls answer again.
    click(viewer + "mn");
    click(viewer + "norm");
    EXPECT_EQ(holder(), before);
    click(viewer + "zoomout2");
    EXPECT_NEAR(holder().scaleY, before.scaleY - 0.5, 1e-9);

    // Each opening starts at the top of the viewer's page, at its fit.
    click(viewer + "read_btn");
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(scrollY(), 0);
}

TEST_F(ReadingTest, KeysScrollAndStepAndEscapeClosesBeforeFullScreenIsLeft) {
    click(viewer + "read_btn");
    settle();
    run(1);
    const double range = view().range.at(1);
    ASSERT_GT(range, 700);
    const double screen = stage().height() - 64 - 60;
    struct Case {
        const char* key;
        double scroll;
        double page;
    };
    const Case cases[] = {
        {"Down", 60, 0},         {"Up", 0, 0},           {"Up", 0, 0},
        {"PageDown", screen, 0}, {"PageDown", range, 0}, {"PageUp", range - screen, 0},
        {"Left", 0, 1},          {"Right", 0, 0},        {"Right", 0, 8},
        {"Left", 0, 0},
    };
    for (const Case& c : cases) {
        key(c.key);
        EXPECT_NEAR(scrollY(), c.scroll, 1e-9) << c.key;
        EXPECT_EQ(page(), c.page) << c.key;
    }
    for (auto [k, zoom] :
         {std::pair{"Plus", 1.5}, {"Plus", 2.0}, {"Plus", 2.0}, {"Minus", 1.5}, {"0", 1.0}}) {
        key(k);
        EXPECT_EQ(view().zoom, zoom) << k;
    }

    ASSERT_TRUE(platform.fullScreen());
    key("Escape");
    EXPECT_FALSE(view().open);
    EXPECT_TRUE(platform.fullScreen()) << "the first Escape only closes the view";
    key("Escape");
    EXPECT_FALSE(platform.fullScreen());
    // Closed, the keys are the viewer's again.
    const double y = holder().y;
    key("Down");
    EXPECT_NE(holder().y, y);
    EXPECT_TRUE(view().scroll.empty());
}

TEST_F(ReadingTest, DragFingerAndWheelScrollAndASwipeStepsThePage) {
    click(viewer + "read_btn");
    settle();
    run(1);
    const double range = view().range.at(1);

    drag({500, 600}, {500, 300});
    EXPECT_NEAR(scrollY(), 300, 1e-9);
    drag({500, 700}, {500, 80});
    EXPECT_NEAR(scrollY(), range, 1e-9) << "no further than the page's foot";
    stage().wheel({500, 400}, 3);
    EXPECT_NEAR(scrollY(), range - 240, 1e-9);
    stage().wheel({500, 400}, 20);
    EXPECT_EQ(scrollY(), 0);
    stage().wheel({500, 400}, -1);
    EXPECT_NEAR(scrollY(), 80, 1e-9);

    // Arabic pages turn leftwards: a swipe to the right brings the next one.
    drag({300, 400}, {480, 410});
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(scrollY(), 0);
    drag({600, 400}, {420, 390});
    EXPECT_EQ(page(), 0);
    drag({300, 400}, {400, 480});
    EXPECT_EQ(page(), 0) << "a slanting move only scrolls";

    // A finger scrolls as the pointer does; a second one pinches the zoom.
    stage().touch(1, TouchPhase::Down, {500, 600});
    stage().touch(1, TouchPhase::Move, {500, 450});
    EXPECT_NEAR(scrollY(), 150, 1e-9);
    stage().touch(2, TouchPhase::Down, {600, 450});
    stage().touch(2, TouchPhase::Move, {630, 450});
    EXPECT_EQ(view().zoom, 1.5);
    stage().touch(2, TouchPhase::Move, {670, 450});
    EXPECT_EQ(view().zoom, 2);
    stage().touch(2, TouchPhase::Up, {670, 450});
    stage().touch(1, TouchPhase::Up, {500, 450});
    // Zoomed, a sideways move pans the page instead of turning it.
    ASSERT_GT(view().range.at(0), 0);
    const double x = view().scroll.at(0);
    drag({300, 400}, {480, 400});
    EXPECT_EQ(page(), 0);
    EXPECT_NEAR(view().scroll.at(0), std::max(0.0, x - 180), 1e-9);
}

TEST_F(ReadingTest, CtrlWithTheWheelZoomsAboutThePointerAsThePinchDoes) {
    click(viewer + "read_btn");
    settle();
    run(1);
    key("PageDown");
    const double y = scrollY();
    ASSERT_GT(y, 0);
    // The page's point under the pointer stays under it.
    stage().wheel({300, 400}, 1, stage::Modifiers::Ctrl);
    EXPECT_EQ(view().zoom, 1.5);
    EXPECT_NEAR(view().scroll.at(0), 300 * 1.5 - 300, 1e-9);
    EXPECT_NEAR(scrollY(), (400 - 64 + y) * 1.5 - (400 - 64), 1e-9);
    // Without Ctrl the wheel scrolls a zoomed page and zooms nothing.
    const double zoomedY = scrollY();
    stage().wheel({300, 400}, -1);
    EXPECT_EQ(view().zoom, 1.5);
    EXPECT_NEAR(scrollY(), zoomedY + 80, 1e-9);
    // The driver turns it with Ctrl too; a fast turn stops at the last level.
    for (auto [line, zoom] : {std::pair{"wheel 300 400 5 Ctrl", 2.0},
                              {"wheel 300 400 -1 Ctrl", 1.5},
                              {"wheel 512 30 -1 Ctrl", 1.0},
                              {"wheel 300 400 1", 1.0}}) {
        const auto done = runner.run(line);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(view().zoom, zoom) << line;
    }

    // Closed, Ctrl changes nothing of the holder's own rule: a notch is a level.
    key("Escape");
    const double scale = holder().scaleY;
    const Point onPage = app::pointAt(*find(viewer + "imageHolder")).value();
    stage().wheel(onPage, 1, stage::Modifiers::Ctrl);
    EXPECT_NEAR(holder().scaleY, scale + 0.5, 1e-9);
    stage().wheel(onPage, 1);
    EXPECT_NEAR(holder().scaleY, scale + 1, 1e-9);
}

TEST_F(ReadingTest, AFingerSwipeStepsThePagesAndTheKeyboardReachesTheBar) {
    click(viewer + "read_btn");
    settle();
    run(1);
    const auto swipe = [&](double from, double to) {
        stage().touch(1, TouchPhase::Down, {from, 400});
        for (int i = 1; i <= 4; ++i) stage().touch(1, TouchPhase::Move, {from + (to - from) * i / 4, 404});
        stage().touch(1, TouchPhase::Up, {to, 404});
    };
    swipe(300, 500);
    EXPECT_EQ(page(), 1) << "rightwards, the next page";
    swipe(600, 380);
    EXPECT_EQ(page(), 0);
    swipe(600, 380);
    EXPECT_EQ(page(), 8) << "round again from the first page";
    EXPECT_EQ(currentImageID(), 0) << "the viewer stays on its page";

    // Tab reaches the bar's controls and Enter clicks them: the close button closes.
    bool closed = false;
    for (int i = 0; i < 4 && !closed; ++i) {
        key("Tab");
        ASSERT_TRUE(stage().focus().current());
        if (stage().focus().current()->node != find(reader + "/bar/close_btn")) continue;
        key("Enter");
        closed = !view().open;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(stage().overlay(), nullptr);
}

// A copy of the built pages with one cut short: the viewer, its thumbnails and the
// reading view all load it.
class BrokenPage {
public:
    BrokenPage() : dir_(fs::temp_directory_path() / ("lesson_reading_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy(fs::path(LESSON_APPLICATION_DIR) / "tessaly", dir_ / "tessaly", fs::copy_options::recursive);
        const fs::path page = dir_ / "tessaly/2.svg";
        std::string all;
        {
            std::ifstream in(page, std::ios::binary);
            all.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(page, std::ios::binary | std::ios::trunc) << all.substr(0, all.size() / 2);
    }
    ~BrokenPage() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

TEST_F(ReadingTest, APageThatCannotBeDrawnSaysSoInItsPlaceAndIsNamedOnce) {
    const BrokenPage broken;
    headless->session.setApplicationDir(broken.dir());
    const auto fault = [&] {
        const auto* f = find(reader + "/fault");
        return f ? f->alpha() : -1;
    };
    // The viewer meets the page first, then the view, at its own size, and again after
    // it has let it go.
    click(viewer + "next_btn");
    settle();
    run(8);
    ASSERT_EQ(currentImageID(), 1);
    click(viewer + "read_btn");
    settle();
    run(1);
    EXPECT_EQ(view().raster, "failed");
    EXPECT_EQ(fault(), 1);
    const auto notice = textsOf(*find(reader + "/fault"));
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0]->text(), "تعذّر عرض هذه الصفحة");

    // The pupil steps on and back, and the notice follows the page.
    for (const char* k : {"Left", "Left", "Left", "Left", "Right", "Right", "Right", "Right"}) {
        key(k);
        settle();
        run(1);
    }
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(fault(), 1);
    key("Right");
    settle();
    run(1);
    EXPECT_EQ(view().raster, "ready");
    EXPECT_EQ(fault(), 0);
    key("Escape");
    EXPECT_FALSE(view().open);

    const auto& lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("2.svg"), std::string::npos) << lines[0];
}

// The reading view at 1920x1080, as a window shows it; its frame's pixels, and the page
// as the view would have to show it, rasterised whole by the page's own reader.
class DrawnReadingTest : public ReadingTest {
protected:
    void SetUp() override {
        ReadingTest::SetUp();
        renderer().resize(1920, 1080);
        headless->session.present(app::Session::Redraw::Whole);
        // The section's opening played out, so that only the view changes the frame.
        run(60);
        settled();
    }
    render::Renderer& renderer() { return headless->session.renderer(); }
    double d() { return renderer().scale(); }
    void settled() {
        for (int i = 0; i < 3; ++i) {
            settle();
            run(1);
            headless->session.present();
        }
    }
    // A key and the frame it brings, as in the window: the frame is built on the last.
    void keyFrame(const std::string& name) {
        key(name);
        headless->session.present();
    }
    // The largest difference of a channel, and the share of pixels more than a few
    // levels apart, between the view's page area on screen and page `file` rasterised
    // whole at the view's width and scrolled as the view is.
    std::pair<int, double> againstWholePage(const std::string& file) {
        const ViewFacts v = view();
        const int width = int(v.rasterSize.at(0));
        auto whole = render::rasterisePage(fs::path(LESSON_APPLICATION_DIR) / "tessaly" / file, width, 0, {},
                                           {}, render::Halvings::None);
        EXPECT_TRUE(whole) << whole.error();
        if (!whole) return {255, 1};
        cairo_surface_t* page = whole.value()->surface();
        const unsigned char* pp = cairo_image_surface_get_data(page);
        const int ps = cairo_image_surface_get_stride(page);
        const auto& fit = renderer().fit();
        const int ox = int(std::lround(fit.offsetX)), oy = int(std::lround(fit.offsetY + 64 * d()));
        const int sx = int(std::lround(v.scroll.at(0) * d())), sy = int(std::lround(v.scroll.at(1) * d()));
        const int w = std::min(int(1024 * d()), whole.value()->pixelWidth() - sx),
                  h = std::min(int((768 - 64) * d()), whole.value()->pixelHeight() - sy);
        int worst = 0;
        long apart = 0;
        for (int y = 0; y < h; ++y) {
            const unsigned char* a =
                renderer().pixels() + std::ptrdiff_t(oy + y) * renderer().stride() + std::ptrdiff_t(ox) * 4;
            const unsigned char* b = pp + std::ptrdiff_t(sy + y) * ps + std::ptrdiff_t(sx) * 4;
            for (int x = 0; x < w * 4; x += 4) {
                int most = 0;
                for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[x + c]) - int(b[x + c])));
                worst = std::max(worst, most);
                apart += most > 8 ? 1 : 0;
            }
        }
        return {worst, double(apart) / (double(w) * h)};
    }
};

// What is shown is the page as it is now scrolled and zoomed, never pixels of an earlier
// zoom, place or page: the frame as built frame by frame (the pixels on show moved by
// each scroll, only what they uncover drawn), and drawn anew whole, matches the page
// rasterised whole, scrolled up and down, zoomed, panned and stepped.
TEST_F(DrawnReadingTest, ThePageOnShowLooksAsThePageRasterisedWhole) {
    click(viewer + "read_btn");
    settled();
    struct Step {
        std::vector<std::string> keys;
        const char* file;
    };
    const Step steps[] = {
        {{"Down"}, "1.svg"},
        {{"Down", "PageDown", "Up", "Down", "Down", "Up", "Up", "PageDown", "Down", "PageUp"}, "1.svg"},
        {{"Plus", "Plus", "Down", "Down", "Down"}, "1.svg"},
        {{"Up", "Down", "Up", "PageDown", "Up"}, "1.svg"},
        {{"PageDown", "Minus"}, "1.svg"},
        {{"Left", "Down"}, "2.svg"},
        // Back to a page no longer held, scrolled before it has come.
        {{"Right", "Down", "Down"}, "1.svg"},
    };
    for (const Step& step : steps) {
        for (const auto& k : step.keys) keyFrame(k);
        // Off the pixel grid sideways too, once zoomed, and the wheel up and down.
        if (view().range.at(0) > 0) {
            drag({600, 400}, {487, 437});
            headless->session.present();
            for (const double notches : {-1.0, -2.0, 1.0}) {
                stage().wheel({500, 400}, notches);
                headless->session.present();
            }
        }
        settled();
        ASSERT_EQ(view().raster, "ready");
        for (const auto redraw : {app::Session::Redraw::Changed, app::Session::Redraw::Whole}) {
            headless->session.present(redraw);
            const auto [worst, apart] = againstWholePage(step.file);
            // Drawn from Cairo's record of the page, an edge may be shaded a few levels
            // apart; a strip left undrawn shows the backdrop, 32 levels below the paper, and
            // a strip moved the wrong way shows ink where there is paper.
            const char* how = redraw == app::Session::Redraw::Whole ? "drawn whole" : "built frame by frame";
            EXPECT_LE(worst, 24) << step.keys.back() << ", " << how;
            EXPECT_LT(apart, 0.01) << step.keys.back() << ", " << how << ": worst " << worst;
        }
    }
}

// A page at the window's pixels is megabytes: the view holds none of it in pixels, only
// its drawing (at its fit and at its zoom, and the next page's), and a scroll moves the
// pixels on show, drawing only the strip that comes into sight.
TEST_F(DrawnReadingTest, ThePageIsHeldAsItsDrawingAndAScrollDrawsOnlyWhatComesIntoSight) {
    click(viewer + "read_btn");
    settled();
    const double area = 1024 * d() * (768 - 64) * d();
    for (const char* zoom : {"0", "Plus", "Plus"}) {
        key(zoom);
        settled();
        EXPECT_LE(view().drawings.value_or(1e9), 2) << "zoom " << view().zoom.value_or(0);
        for (const double notches : {-1.0, -1.0, 1.0}) {
            const render::DrawCounts before = renderer().counts();
            stage().wheel({500, 400}, notches);
            headless->session.present();
            const render::DrawCounts& after = renderer().counts();
            // A notch is 80 lesson pixels; the strip is drawn with a pixel more each side.
            EXPECT_LE(double(after.redrawnPixels - before.redrawnPixels), (80 * d() + 4) * (1024 * d() + 2))
                << "zoom " << view().zoom.value_or(0) << ", at " << view().scroll.at(1);
            EXPECT_GE(double(after.shiftedPixels - before.shiftedPixels), area - (80 * d() + 1) * 1024 * d())
                << "zoom " << view().zoom.value_or(0) << ", at " << view().scroll.at(1);
        }
    }
    key("Escape");
    settled();
    // Shut, only the viewer's page is drawn ahead.
    EXPECT_LE(view().drawings.value_or(1e9), 1);
}

#if defined(__SANITIZE_ADDRESS__)
#define LESSON_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LESSON_SANITIZED 1
#endif
#endif
// What glibc's heap keeps is what is measured: not under a sanitizer's allocator.
#if defined(__linux__) && !defined(LESSON_SANITIZED)
// At 3840x2160 the view's page area is 23 MB of pixels; held in tiles it grew the lesson by
// 29 MB on opening. Held as its drawing, opening, scrolling and zooming it cost a few.
TEST_F(ReadingTest, ReadingAt4KGrowsTheLessonByAFewMegabytesOnly) {
    render::Renderer& r = headless->session.renderer();
    r.resize(3840, 2160);
    headless->session.present(app::Session::Redraw::Whole);
    run(60);
    settle();
    run(1);
    headless->session.present();
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, rss = 0;
        statm >> pages >> rss;
        return double(rss) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    const double before = resident();
    click(viewer + "read_btn");
    for (const char* k : {"PageDown", "Plus", "Down", "Plus", "PageDown", "0", "Left", "PageDown"}) {
        key(k);
        settle();
        run(1);
        headless->session.present();
    }
    EXPECT_EQ(view().raster, "ready");
    EXPECT_LT(resident() - before, 8) << "MB";
}
#endif

TEST_F(ReadingTest, ThePageIsMadeForTheWindowsPixelsAndReadyBeforeTheViewOpens) {
    render::Renderer& r = headless->session.renderer();
    r.resize(1920, 1080);
    headless->session.present(app::Session::Redraw::Whole);
    // The viewer's page is made ready once it has rested a moment.
    run(7);
    settle();
    click(viewer + "read_btn");
    ViewFacts v = view();
    EXPECT_EQ(v.raster, "ready") << "opening waits for no raster";
    EXPECT_EQ(v.rasterSize, (std::vector<double>{1440, 2035}));
    // So is the next page, once the view is open.
    run(1);
    settle();
    click(reader + "/bar/next_btn");
    EXPECT_EQ(view().raster, "ready");

    // A new window size brings a raster for it.
    r.resize(1024, 768);
    headless->session.present(app::Session::Redraw::Whole);
    run(1);
    settle();
    run(1);
    EXPECT_EQ(view().rasterSize, (std::vector<double>{1024, 1447}));
    // What the front end says of its pixels comes first.
    stage().setPixelScale(2.8125);
    run(1);
    settle();
    run(1);
    EXPECT_EQ(view().rasterSize.at(0), 2880);
}

}  // namespace
