// The pixels a pupil sees. A frame built from damaged rectangles must equal a full
// redraw in every state and through every animation; opacity, turned artwork and
// kept shapes must match an independent Cairo drawing of the same thing.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

#include "app/Automation.h"
#include "app/Gallery.h"
#include "app/Headless.h"
#include "app/RecordingServices.h"
#include "app/Script.h"
#include "app/Sections.h"
#include "render/CairoHandles.h"
#include "render/PageImage.h"
#include "render/SvgDocument.h"
#include "stage/Clip.h"
#include "stage/ImageView.h"
#include "stage/Library.h"
#include "stage/Picture.h"
#include "viewer/Transitions.h"

namespace {

// Where two frames differ by more than `levels` in a channel, as a count and the box
// of those pixels. Cairo's rasteriser may shade an edge a few levels differently when
// a clip crosses the shape; a missed redraw or a wrong opacity moves far more.
constexpr int levels = 8;
struct Difference {
    long pixels = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    std::string str() const {
        std::ostringstream s;
        s << pixels << " pixels differ, within (" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ")";
        return s.str();
    }
};

Difference compare(const render::Renderer& a, const render::Renderer& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const unsigned char* pa = a.pixels() + std::ptrdiff_t(y) * a.stride();
        const unsigned char* pb = b.pixels() + std::ptrdiff_t(y) * b.stride();
        if (std::memcmp(pa, pb, std::size_t(a.width()) * 4) == 0) continue;
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(pa[x * 4 + c]) - int(pb[x * 4 + c])) > levels) {
                    ++d.pixels;
                    d.x0 = std::min(d.x0, x);
                    d.y0 = std::min(d.y0, y);
                    d.x1 = std::max(d.x1, x);
                    d.y1 = std::max(d.y1, y);
                    break;
                }
    }
    return d;
}

// A tick count becomes that many single ticks, so that every frame between is drawn.
std::vector<std::string> frameByFrame(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) {
        std::istringstream in(c);
        std::string cmd;
        long n = 1;
        in >> cmd;
        if (cmd == "tick" && (in >> n) && n > 1)
            out.insert(out.end(), std::size_t(n), "tick");
        else
            out.push_back(c);
    }
    return out;
}

// Runs `commands` on a fresh lesson, drawing after each step as the window does (only
// the damage, onto the kept frame) and, beside it, a full redraw by a second renderer
// that has seen the same frames, at each of two fractional fits, letterboxed across
// and down, where the damage rounds to whole pixels differently. Fails at the first
// step where they part.
enum class Each { Command, Frame };

// The renderers of both fits, kept from one run to the next (their artwork stays
// rasterised); a new lesson's first damage is the whole frame.
struct Renderers {
    struct Pair {
        Pair(int w, int h, stage::Diagnostics& d)
            : damaged(LESSON_SOURCE_DIR "/assets/art", 1024, 768, d),
              whole(LESSON_SOURCE_DIR "/assets/art", 1024, 768, d) {
            damaged.resize(w, h);
            whole.resize(w, h);
        }
        render::Renderer damaged, whole;
    };
    app::RecordingDiagnostics diagnostics;
    Pair pairs[2]{{1280, 720, diagnostics}, {800, 600, diagnostics}};
};

void expectDamageEqualsFullRedraw(Renderers::Pair& p, const std::vector<std::string>& commands, Each each) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    app::ScriptRunner runner(headless);
    stage::Stage& st = headless.stage();
    ASSERT_EQ(st.width(), 1024);
    ASSERT_EQ(st.height(), 768);
    int step = 0;
    std::string c = "the start";
    const auto steps = each == Each::Frame ? frameByFrame(commands) : commands;
    for (auto next = steps.begin();; ++next) {
        const stage::Stage::Damage damage = st.takeDamage();
        p.damaged.render(st, damage);
        p.whole.render(st);
        const Difference d = compare(p.damaged, p.whole);
        if (d.pixels > 0) {
            const auto dir = std::filesystem::path(testing::TempDir());
            (void)p.damaged.writePng((dir / "damaged.png").string());
            (void)p.whole.writePng((dir / "whole.png").string());
        }
        ASSERT_EQ(d.pixels, 0) << "at " << p.whole.width() << "x" << p.whole.height() << " after step "
                               << step << " (" << c << "): " << d.str()
                               << "; see damaged.png and whole.png in " << testing::TempDir();
        if (next == steps.end()) break;
        c = *next;
        ++step;
        const auto done = runner.run(c);
        ASSERT_TRUE(done) << c << ": " << done.error();
    }
}

// A page keeps its copy at its shown size one size at a time, so each fit draws a
// lesson of its own, as a window's one renderer does.
void expectDamageEqualsFullRedraw(Renderers& renderers, const std::string& id,
                                  const std::vector<std::string>& commands, Each each = Each::Frame) {
    SCOPED_TRACE(id);
    for (auto& p : renderers.pairs) {
        expectDamageEqualsFullRedraw(p, commands, each);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(DamagedFrames, EqualAFullRedrawInEveryStateOfTheGallery) {
    app::HeadlessSession lesson({LESSON_SOURCE_DIR "/assets"});
    auto plan = app::readGalleryPlan(LESSON_SOURCE_DIR "/tools/gallery/states.txt", app::lessonSections(),
                                     lesson.session.library());
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_FALSE(plan->states.empty());
    Renderers renderers;
    for (const auto& state : plan->states) {
        expectDamageEqualsFullRedraw(renderers, state.section + "/" + state.name, state.commands,
                                     Each::Command);
        if (HasFatalFailure()) return;
    }
}

// The animations the gallery's states stop short of: the title's loop, every page
// effect, a zoom and a drag of the page, and a return home.
TEST(DamagedFrames, EqualAFullRedrawThroughEveryAnimation) {
    const std::string viewer = "mbk/myLoader/content";
    std::vector<std::string> textbook{"click button_4", "tick 2", "settle", "tick 43", "settle", "tick 2"};
    for (const auto name : viewer::effectNames) {
        textbook.push_back("set " + viewer + " transitionType " + std::string(name));
        textbook.push_back("click " + viewer + "/next_btn");
        textbook.push_back("settle");
        textbook.push_back("tick 8");
    }
    for (const char* c :
         {"click $/zoomin", "tick 3", "click $/zoomin", "tick 3", "down 500 400", "move 460 380", "tick 1",
          "move 420 350", "tick 1", "up 420 350", "tick 2", "press $/normals", "tick 2", "release $/normals",
          "click $/prev_btn", "settle", "tick 8", "click ret", "tick 45"}) {
        std::string s = c;
        if (auto at = s.find('$'); at != std::string::npos) s.replace(at, 1, viewer);
        textbook.push_back(s);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs{
        {"home, four seconds", {"tick 96"}},
        {"summary, every page",
         {"click button_1", "tick 45", "click summary/button_22", "tick 4", "click summary/button_22",
          "tick 4", "click Symbol11_19/button_8", "tick 45"}},
        {"questions, answered", {"click button_2", "tick 45", "click quiz/button_22", "tick 4"}},
        {"textbook, every effect", textbook},
    };
    Renderers renderers;
    for (const auto& [id, commands] : runs) {
        expectDamageEqualsFullRedraw(renderers, id, commands);
        if (HasFatalFailure()) return;
    }
}

}  // namespace

// The mean of each channel's difference over the ink of a device rectangle (where the
// reference is not the white ground): signed, where an opacity error shifts it one way
// while antialiasing that differs at edges mostly cancels, and its size.
struct Drift {
    double signedMean = 0, absMean = 0;
};

Drift drift(const render::Renderer& r, cairo_surface_t* ref, int x0, int y0, int x1, int y1) {
    const unsigned char* want = cairo_image_surface_get_data(ref);
    const int ws = cairo_image_surface_get_stride(ref);
    double sum[3] = {}, abs = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* w = want + std::ptrdiff_t(y) * ws + std::ptrdiff_t(x) * 4;
            if (w[0] > 247 && w[1] > 247 && w[2] > 247) continue;
            ++n;
            for (int c = 0; c < 3; ++c) {
                const int d = int(r.pixels()[y * r.stride() + x * 4 + c]) - int(w[c]);
                sum[c] += d;
                abs += std::abs(d);
            }
        }
    if (n == 0) return {1e9, 1e9};
    Drift out;
    for (double s : sum)
        if (std::abs(s / double(n)) > std::abs(out.signedMean)) out.signedMean = s / double(n);
    out.absMean = abs / (3.0 * double(n));
    return out;
}

// A translucent box, a translucent rounded shape with a stroke (drawn from its outline,
// then from its kept raster) and translucent artwork turned 30 degrees, through the
// renderer, against the same drawn by plain Cairo and the SVG painter alone. A 5 % error in any
// opacity shifts a region's mean by several levels.
TEST(RealCairo, OpacityTurnedArtworkAndKeptShapesMatchTheirReferences) {
    stage::Library lib;
    auto root = std::make_shared<stage::ClipDef>();
    root->className = "Root";
    auto place = [&](stage::PictureDef def, stage::Transform t) {
        stage::Placement p;
        p.symbol =
            std::make_shared<stage::PictureSymbol>(std::make_shared<stage::PictureDef>(std::move(def)));
        p.initial = t;
        root->placements.push_back(p);
    };
    const stage::Color red{200, 30, 30, 255}, blue{20, 60, 160, 255}, dark{150, 0, 0, 255};
    place({"", {0, 0, 200, 200}, 0, stage::Color{255, 255, 255, 255}, {}, 0}, {});
    place({"", {10, 10, 90, 60}, 0, red, {}, 0}, {0, 0, 1, 1, 0, 0.6});
    place({"", {110, 10, 190, 70}, 8, blue, dark, 3}, {0, 0, 1, 1, 0, 0.7});
    place({"car", {0, 0, 75, 30}, 0, {}, {}, 0}, {60, 120, 1, 1, 30, 0.8});
    lib.addClip(root);
    stage::Stage st(lib, {}, 200, 200);
    ASSERT_TRUE(st.start("Root"));
    app::RecordingDiagnostics diagnostics;
    render::Renderer r(LESSON_SOURCE_DIR "/assets/art", 200, 200, diagnostics);
    r.resize(300, 300);

    render::Surface ref(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300));
    {
        render::Context cr(cairo_create(ref.get()));
        cairo_t* c = cr.get();
        cairo_scale(c, 1.5, 1.5);
        cairo_set_source_rgb(c, 1, 1, 1);
        cairo_paint(c);
        cairo_set_source_rgba(c, 200 / 255.0, 30 / 255.0, 30 / 255.0, 0.6);
        cairo_rectangle(c, 10, 10, 80, 50);
        cairo_fill(c);
        // The shape as one layer: its stroke covers its fill, then the whole is faded.
        cairo_push_group(c);
        cairo_new_sub_path(c);
        cairo_arc(c, 190 - 8, 10 + 8, 8, -std::numbers::pi / 2, 0);
        cairo_arc(c, 190 - 8, 70 - 8, 8, 0, std::numbers::pi / 2);
        cairo_arc(c, 110 + 8, 70 - 8, 8, std::numbers::pi / 2, std::numbers::pi);
        cairo_arc(c, 110 + 8, 10 + 8, 8, std::numbers::pi, 3 * std::numbers::pi / 2);
        cairo_close_path(c);
        cairo_set_source_rgb(c, 20 / 255.0, 60 / 255.0, 160 / 255.0);
        cairo_fill_preserve(c);
        cairo_set_source_rgb(c, 150 / 255.0, 0, 0);
        cairo_set_line_width(c, 3);
        cairo_stroke(c);
        cairo_pop_group_to_source(c);
        cairo_paint_with_alpha(c, 0.7);
        // The painter straight from the file, with none of the renderer's rasters between.
        std::ifstream in(LESSON_SOURCE_DIR "/assets/art/car.svg", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto car = render::SvgDocument::parse(text);
        ASSERT_TRUE(car.ok()) << car.error();
        cairo_push_group(c);
        cairo_translate(c, 60, 120);
        cairo_rotate(c, 30 * std::numbers::pi / 180);
        EXPECT_TRUE(car->render(c, 0, 0, 75, 30));
        cairo_pop_group_to_source(c);
        cairo_identity_matrix(c);
        cairo_paint_with_alpha(c, 0.8);
        cairo_surface_flush(ref.get());
    }
    // The turned artwork's raster lands on whole pixels, so its edges move by up to
    // half a pixel: only its signed drift is tight.
    struct Region {
        const char* what;
        int x0, y0, x1, y1;
        double absLimit;
    };
    const Region regions[] = {{"translucent box", 12, 12, 138, 93, 1},
                              {"translucent rounded shape", 162, 12, 288, 108, 1},
                              {"turned artwork", 66, 178, 190, 278, 10}};
    for (const char* frame : {"drawn from outlines", "drawn from kept rasters"}) {
        r.render(st);
        for (const auto& g : regions) {
            const Drift d = drift(r, ref.get(), g.x0, g.y0, g.x1, g.y1);
            EXPECT_LT(std::abs(d.signedMean), 2.0) << g.what << ", " << frame;
            EXPECT_LT(d.absMean, g.absLimit) << g.what << ", " << frame;
        }
        r.render(st);
    }
    EXPECT_TRUE(diagnostics.lines().empty());
}

namespace {

// What one step costs the renderer, from its own counts.
struct Work {
    render::DrawCounts before, after;
    std::uint64_t redrawn() const { return after.redrawnPixels - before.redrawnPixels; }
    std::uint64_t painted() const { return after.paintedPixels - before.paintedPixels; }
    std::uint64_t covered() const { return after.covered - before.covered; }
    std::uint64_t copies() const { return after.pageCopies - before.pageCopies; }
    std::uint64_t copiesHere() const { return after.pageCopiesHere - before.pageCopiesHere; }
    std::uint64_t filtered() const { return after.pagesFiltered - before.pagesFiltered; }
    std::uint64_t paints() const { return after.paints - before.paints; }
    std::uint64_t saves() const { return after.saves - before.saves; }
};

// Runs `commands`, then draws as the window does until nothing is owed.
void settleAndDraw(app::HeadlessSession& headless, const std::vector<std::string>& commands) {
    app::ScriptRunner runner(headless);
    for (const auto& c : commands) {
        const auto done = runner.run(c);
        ASSERT_TRUE(done) << c << ": " << done.error();
        (void)headless.session.present();
    }
    for (int i = 0; i < 4; ++i) (void)headless.session.present();
}

// Into the textbook, the page zoomed to its largest level and held down, the pointer
// moved once to `firstMove` (lesson coordinates) as a drag begins.
std::vector<std::string> zoomedPageHeld(const std::string& firstMove) {
    std::vector<std::string> open{"click button_4", "tick 2", "settle", "tick 43", "settle"};
    for (int i = 0; i < 6; ++i) open.push_back("click mbk/myLoader/content/zoomin");
    open.insert(open.end(), {"settle", "tick 4", "down 500 400", "move " + firstMove, "tick 1"});
    return open;
}

}  // namespace

// Dragging the page at its largest zoom, as the window draws it: each tick redraws
// the page area alone, copies the page's kept raster to its new place, and paints
// nothing the page covers.
TEST(DrawWork, ADragTickMovesThePagesRasterAndPaintsNothingUnderIt) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    auto& renderer = headless.session.renderer();
    renderer.resize(1920, 1080);
    settleAndDraw(headless, zoomedPageHeld("496 398"));
    if (HasFatalFailure()) return;
    app::ScriptRunner runner(headless);
    const double frame = 1920.0 * 1080.0;
    for (int i = 0; i < 6; ++i) {
        Work w{renderer.counts(), {}};
        ASSERT_TRUE(runner.run(i % 2 ? "move 470 385" : "move 440 360"));
        ASSERT_TRUE(runner.run("tick 1"));
        (void)headless.session.present();
        w.after = renderer.counts();
        SCOPED_TRACE("drag tick " + std::to_string(i));
        // The page area (about 563 x 353 pixels here), not the page's whole zoomed bounds.
        EXPECT_GT(w.redrawn(), 0.05 * frame);
        EXPECT_LT(w.redrawn(), 0.13 * frame);
        EXPECT_EQ(w.copies(), 0u) << "the page was scaled anew";
        EXPECT_EQ(w.filtered(), 0u) << "the page was painted through a filter";
        EXPECT_GT(w.covered(), 0u);
        // The page once over most of it, the layers below only in the strips beside it.
        EXPECT_LT(double(w.painted()), 1.6 * double(w.redrawn()));
    }
    ASSERT_TRUE(runner.run("up 440 360"));
}

// However many moves a drag tick had, it redraws the page area alone, up to its
// rounding to whole pixels, and paints as much as after one move.
TEST(DrawWork, ADragTicksWorkDoesNotGrowWithItsMoves) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    auto& renderer = headless.session.renderer();
    renderer.resize(1920, 1080);
    settleAndDraw(headless, zoomedPageHeld("440 360"));
    if (HasFatalFailure()) return;
    const auto holder = app::findPath(headless.session.stage(), "mbk/myLoader/content/imageHolder");
    ASSERT_TRUE(holder) << holder.error();
    const auto area = (*holder)->shownWithin();
    ASSERT_TRUE(area);
    const stage::Rect lesson = (*holder)->parent()->globalMatrix().apply(*area);
    const auto& fit = renderer.fit();
    const stage::Rect device{lesson.x0 * fit.scale + fit.offsetX, lesson.y0 * fit.scale + fit.offsetY,
                             lesson.x1 * fit.scale + fit.offsetX, lesson.y1 * fit.scale + fit.offsetY};

    app::ScriptRunner runner(headless);
    struct Tick {
        Work work;
        render::Renderer::PixelRect page;  // what was redrawn of the page area
    };
    // From the first place, back and forth, to the second: the page's old and new
    // place are the same whatever came between.
    const auto tickOf = [&](int moves) {
        Tick t{{renderer.counts(), {}}, {}};
        for (int i = 0; i < moves; ++i) EXPECT_TRUE(runner.run(i % 2 ? "move 440 360" : "move 470 385"));
        EXPECT_TRUE(runner.run("tick 1"));
        int found = 0;
        for (const auto& r : headless.session.present())
            if (r.x < device.x1 && r.x + r.w > device.x0 && r.y < device.y1 && r.y + r.h > device.y0) {
                t.page = r;
                ++found;
            }
        EXPECT_EQ(found, 1);
        t.work.after = renderer.counts();
        EXPECT_TRUE(runner.run("move 440 360"));
        EXPECT_TRUE(runner.run("tick 1"));
        (void)headless.session.present();
        return t;
    };
    const Tick one = tickOf(1);
    EXPECT_GE(one.page.x, int(std::floor(device.x0)) - 1);
    EXPECT_GE(one.page.y, int(std::floor(device.y0)) - 1);
    EXPECT_LE(one.page.x + one.page.w, int(std::ceil(device.x1)) + 1);
    EXPECT_LE(one.page.y + one.page.h, int(std::ceil(device.y1)) + 1);
    for (const int moves : {9, 25}) {
        const Tick many = tickOf(moves);
        SCOPED_TRACE(std::to_string(moves) + " moves in the tick");
        EXPECT_EQ(many.page.x, one.page.x);
        EXPECT_EQ(many.page.y, one.page.y);
        EXPECT_EQ(many.page.w, one.page.w);
        EXPECT_EQ(many.page.h, one.page.h);
        // The screen's own animation is redrawn too, a pixel wider or narrower from tick to tick.
        EXPECT_NEAR(double(many.work.painted()), double(one.work.painted()),
                    0.01 * double(one.work.painted()));
    }
    ASSERT_TRUE(runner.run("up 440 360"));
}

// The quietest screen, the instructions once open: a tick redraws only what its
// little car changed, never the frame.
TEST(DrawWork, AStillTickRedrawsOnlyItsDamage) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    auto& renderer = headless.session.renderer();
    renderer.resize(1920, 1080);
    settleAndDraw(headless, {"click button_3", "tick 60"});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 12; ++i) {
        Work w{renderer.counts(), {}};
        headless.session.advance();
        std::uint64_t changed = 0;
        for (const auto& r : headless.session.present()) changed += std::uint64_t(r.w) * std::uint64_t(r.h);
        w.after = renderer.counts();
        SCOPED_TRACE("tick " + std::to_string(i));
        EXPECT_EQ(w.redrawn(), changed);
        EXPECT_LT(w.redrawn(), 0.01 * 1920 * 1080);
        // The ground once over what was redrawn, and the car and its wheels.
        EXPECT_LE(w.painted(), 2 * w.redrawn());
        // Cairo's state is saved for what is drawn there (what paints and its owners),
        // not for every node the walk passes on its way.
        EXPECT_LE(w.saves(), 3 * w.paints());
    }
}

// A page step once the reading view holds the shown page's tiles (it makes them while
// shut): the frame that takes the next page redraws the page area and the controls the
// step changed, not the screen, although the view lets go of those tiles then.
TEST(DrawWork, APageStepRedrawsThePageAreaNotTheScreen) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    auto& renderer = headless.session.renderer();
    renderer.resize(1920, 1080);
    settleAndDraw(headless,
                  {"click button_4", "tick 2", "settle", "tick 43", "settle", "tick 12", "settle", "tick 2"});
    if (HasFatalFailure()) return;
    app::ScriptRunner runner(headless);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_TRUE(runner.run("click mbk/myLoader/content/next_btn"));
        ASSERT_TRUE(runner.run("settle"));
        headless.session.advance();
        std::uint64_t changed = 0;
        for (const auto& r : headless.session.present()) changed += std::uint64_t(r.w) * std::uint64_t(r.h);
        EXPECT_LT(double(changed), 0.4 * 1920 * 1080);
        // The next page's tiles come again while it is shown.
        ASSERT_TRUE(runner.run("tick 12"));
        ASSERT_TRUE(runner.run("settle"));
        (void)headless.session.present();
    }
}

// A page coming to rest after a step that grows it is drawn from a copy at exactly its
// shown size, made on a worker: the frames, drawn a tick apart as the window draws them,
// scale no page themselves, and the copy is in place once the effect is over.
TEST(DrawWork, APageAtRestIsCopiedToItsShownSizeOnAWorker) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    auto& renderer = headless.session.renderer();
    renderer.resize(1920, 1080);
    settleAndDraw(headless, {"click button_4", "tick 2", "settle", "tick 43", "settle", "tick 2"});
    if (HasFatalFailure()) return;
    app::ScriptRunner runner(headless);
    auto& work = headless.session.work();
    for (const char* effect : {"Zoom", "Squeeze", "Fade"}) {
        SCOPED_TRACE(effect);
        ASSERT_TRUE(runner.run(std::string("set mbk/myLoader/content transitionType ") + effect));
        ASSERT_TRUE(runner.run("click mbk/myLoader/content/next_btn"));
        ASSERT_TRUE(runner.run("settle"));
        Work w{renderer.counts(), {}};
        for (int i = 0; i < viewer::effectTicks + 4; ++i) {
            // What a worker was given in one tick is done by the next.
            ASSERT_TRUE(work.waitUntilCompleted(std::chrono::seconds(10)));
            headless.session.advance();
            (void)headless.session.present();
        }
        w.after = renderer.counts();
        EXPECT_GE(w.copies(), 1u);
        EXPECT_EQ(w.copiesHere(), 0u) << "a frame scaled the page itself";
        EXPECT_FALSE(renderer.owesFrame()) << "the page is still drawn from a stand-in";
    }
}

// At the largest zoom the page's copy at its shown size is nearly as large as the page
// itself: only the page on show keeps one, and the page kept for a step back holds its
// picture and halvings alone.
TEST(DrawWork, AtTheLargestZoomOnlyThePageOnShowKeepsACopy) {
    app::HeadlessSession headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
    ASSERT_TRUE(headless.session.start());
    headless.session.renderer().resize(1920, 1080);
    std::vector<std::string> open{"click button_4", "tick 2", "settle", "tick 43", "settle"};
    for (int i = 0; i < 6; ++i) open.push_back("click mbk/myLoader/content/zoomin");
    settleAndDraw(headless, open);
    if (HasFatalFailure()) return;
    auto& work = headless.session.work();
    const auto rest = [&] {
        for (int i = 0; i < viewer::effectTicks + 4; ++i) {
            ASSERT_TRUE(work.waitUntilCompleted(std::chrono::seconds(10)));
            headless.session.advance();
            (void)headless.session.present();
        }
        ASSERT_TRUE(work.waitUntilCompleted(std::chrono::seconds(10)));
    };
    const auto shown = [&]() -> std::shared_ptr<const render::RasterImage> {
        auto n =
            app::findPath(headless.session.stage(), "mbk/myLoader/content/imageHolder/imageLoader/content");
        const auto* view = n ? dynamic_cast<const stage::ImageView*>(*n) : nullptr;
        return view ? std::dynamic_pointer_cast<const render::RasterImage>(view->sharedImage()) : nullptr;
    };
    rest();
    const auto first = shown();
    ASSERT_TRUE(first);
    auto decoded = render::readPreview(LESSON_APPLICATION_DIR "/tessaly/previews/1-1400.png");
    ASSERT_TRUE(decoded) << decoded.error();
    const std::size_t picture = decoded.value()->bytes();
    EXPECT_GT(first->bytes(), picture) << "no copy at the shown size to let go";
    app::ScriptRunner runner(headless);
    ASSERT_TRUE(runner.run("click mbk/myLoader/content/next_btn"));
    ASSERT_TRUE(runner.run("settle"));
    rest();
    const auto second = shown();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_EQ(first->bytes(), picture) << "the page kept for a step back keeps its copy";
    EXPECT_GT(second->bytes(), picture) << "the page on show has no copy at its shown size";
}
