// What the renderer puts on the screen: a readable golden per screen (every draw
// call in device coordinates, through the window's fit), and one tolerant picture
// comparison of the real pixels. LESSON_REBASELINE=1 writes the goldens anew.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "LessonFixture.h"
#include "app/RecordingServices.h"
#include "files/ReadFile.h"
#include "render/Artwork.h"
#include "render/Frame.h"
#include "render/PageImage.h"
#include "render/ShapeCache.h"
#include "render/SvgDocument.h"
#include "render/Tiles.h"
#include "stage/Clip.h"
#include "stage/Library.h"
#include "stage/Picture.h"
#include "stage/WorkQueue.h"
#include "support/Pixels.h"
#include "support/Process.h"
#include "support/RecordingCanvas.h"

namespace {

const std::filesystem::path goldenDir = LESSON_SOURCE_DIR "/tests/goldens";

bool rebaseline() { return std::getenv("LESSON_REBASELINE") != nullptr; }

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first differing line of two texts, for a short failure message.
std::string firstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
        if (ea && eb) return "";
        if (ea || eb || la != lb)
            return "line " + std::to_string(n) + ":\n  golden: " + (ea ? "<end>" : la) +
                   "\n  now:    " + (eb ? "<end>" : lb);
    }
}

void expectGolden(const std::string& name, const std::string& text) {
    const auto path = goldenDir / (name + ".txt");
    if (rebaseline()) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    const std::string want = readFile(path);
    ASSERT_FALSE(want.empty()) << path << " is missing: run with LESSON_REBASELINE=1";
    EXPECT_TRUE(want == text) << name << " draws differently; " << firstDifference(want, text);
}

class RenderGolden : public LessonTest {
protected:
    // A 16:9 window, so the letterbox and the fit scale are part of every golden.
    std::string frame() {
        testing_support::RecordingCanvas canvas;
        render::drawFrame(canvas, stage(), render::Fit::of(stage().width(), stage().height(), 1280, 720));
        return canvas.text();
    }
};

TEST_F(RenderGolden, HomeScreen) {
    expectGolden("home-start", frame());
    tick(24);
    expectGolden("home-one-second", frame());
}

TEST_F(RenderGolden, InstructionsPanelOpened) {
    click("button_3");
    tick(45);
    expectGolden("instructions", frame());
}

// The frame right after a jump, before any tick: entrances start at a zero scale,
// and that must hide only those nodes, not everything drawn after them.
TEST_F(RenderGolden, FirstFrameOfATextbookJump) {
    click("button_4");
    const std::string text = frame();
    expectGolden("textbook-jump", text);
    EXPECT_NE(text.find("picture house"), std::string::npos) << "the way home is missing";
}

TEST(RenderFrame, AFlattenedNodeHidesItselfAlone) {
    stage::Library lib;
    auto box = [](double x) {
        auto d = std::make_shared<stage::PictureDef>();
        d->box = stage::Rect::fromSize(x, 0, 10, 10);
        d->fill = stage::Color{200, 0, 0, 255};
        return std::make_shared<stage::PictureSymbol>(d);
    };
    auto root = std::make_shared<stage::ClipDef>();
    root->className = "Root";
    for (auto [x, sx] : {std::pair{0.0, 0.0}, std::pair{20.0, std::nan("")}, std::pair{40.0, 1.0}}) {
        stage::Placement p;
        p.symbol = box(x);
        p.initial.scaleX = sx;
        root->placements.push_back(p);
    }
    lib.addClip(root);
    stage::Stage st(lib, {}, 100, 100);
    ASSERT_TRUE(st.start("Root"));
    testing_support::RecordingCanvas canvas;
    st.draw(canvas);
    EXPECT_EQ(canvas.text(), "fill (40.00,0.00)-(50.00,10.00) #c80000ff\n");
}

// Real pixels at a letterboxed size: the bars, the fit and the artwork's rasters.
TEST_F(RenderGolden, PixelsMatchTheReferenceWithinATolerance) {
    tick(24);
    render::Renderer& r = headless->session.renderer();
    r.resize(1280, 720);
    r.render(stage());
    const auto path = goldenDir / "home-1280x720.png";
    if (rebaseline()) {
        const auto written = r.writePng(path.string());
        ASSERT_TRUE(written) << written.error();
        return;
    }
    cairo_surface_t* ref = cairo_image_surface_create_from_png(path.string().c_str());
    ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS) << path;
    ASSERT_EQ(cairo_image_surface_get_width(ref), 1280);
    ASSERT_EQ(cairo_image_surface_get_height(ref), 720);
    const unsigned char* want = cairo_image_surface_get_data(ref);
    const int ws = cairo_image_surface_get_stride(ref);
    long off = 0;
    double sum = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280 * 4; ++x) {
            const int d = std::abs(int(want[y * ws + x]) - int(r.pixels()[y * r.stride() + x]));
            sum += d;
            if (d > 40) ++off;
        }
    cairo_surface_destroy(ref);
    // Antialiasing may differ by a shade; a wrong scale, opacity or raster moves far more.
    EXPECT_LT(double(off) / (1280 * 720 * 4), 0.002) << off << " channel values differ by more than 40";
    EXPECT_LT(sum / (1280 * 720 * 4), 1.0);
    // The bars stand left and right of a 960-pixel-wide lesson.
    const auto px = [&](int x, int y) {
        const unsigned char* p = r.pixels() + std::ptrdiff_t(y) * r.stride() + std::ptrdiff_t(x) * 4;
        return stage::Color{p[2], p[1], p[0], p[3]};
    };
    EXPECT_EQ(px(10, 360), render::letterbox);
    EXPECT_EQ(px(1270, 360), render::letterbox);
    EXPECT_NE(px(170, 360), render::letterbox);
}

}  // namespace
// A still rounded shape is drawn from its outline once and then copied from a kept
// raster: the copy must land on the same pixels, at a fractional place and scale,
// under a node's opacity and a partial redraw, and a moved shape must not reuse it.
TEST(RenderFrame, AKeptShapeMatchesItsOutline) {
    stage::Library lib;
    auto def = std::make_shared<stage::PictureDef>();
    def->box = stage::Rect::fromSize(10.3, 12.7, 61.1, 40.4);
    def->radius = 9;
    def->fill = stage::Color{250, 240, 200, 255};
    def->stroke = stage::Color{150, 0, 0, 255};
    def->strokeWidth = 2.5;
    auto ground = std::make_shared<stage::PictureDef>();
    ground->box = stage::Rect::fromSize(0, 0, 100, 100);
    ground->fill = stage::Color{255, 255, 255, 255};
    auto root = std::make_shared<stage::ClipDef>();
    root->className = "Root";
    stage::Placement g;
    g.symbol = std::make_shared<stage::PictureSymbol>(ground);
    root->placements.push_back(g);
    stage::Placement p;
    p.symbol = std::make_shared<stage::PictureSymbol>(def);
    p.initial.alpha = 0.7;
    root->placements.push_back(p);
    lib.addClip(root);
    app::RecordingDiagnostics diagnostics;
    // What a fresh renderer draws from the outline.
    auto direct = [&](double x) {
        stage::Stage st(lib, {}, 100, 100);
        EXPECT_TRUE(st.start("Root"));
        st.root()->children().back()->setPosition(x, 0);
        render::Renderer r(LESSON_SOURCE_DIR "/assets/art", 100, 100, diagnostics);
        r.resize(173, 173);
        r.render(st);
        return testing_support::framePixels(r);
    };
    stage::Stage st(lib, {}, 100, 100);
    ASSERT_TRUE(st.start("Root"));
    auto* node = st.root()->children().back().get();
    render::Renderer r(LESSON_SOURCE_DIR "/assets/art", 100, 100, diagnostics);
    r.resize(173, 173);
    const std::string outline = direct(0);
    for (int i = 0; i < 3; ++i) {
        r.render(st);
        EXPECT_TRUE(testing_support::withinOneLevel(testing_support::framePixels(r), outline))
            << "whole frame " << i;
    }
    r.render(st, stage::Stage::Damage{false, {stage::Rect{30, 20, 50, 70}}});
    EXPECT_TRUE(testing_support::withinOneLevel(testing_support::framePixels(r), outline))
        << "partial redraw";
    for (double x : {0.37, 5.0, 0.37}) {
        node->setPosition(x, 0);
        r.render(st);
        r.render(st);
        EXPECT_TRUE(testing_support::withinOneLevel(testing_support::framePixels(r), direct(x)))
            << "moved to " << x;
    }
    EXPECT_TRUE(diagnostics.lines().empty());
}

// Artwork keeps at most its bound in rasters, the least recently drawn going first and
// the one just made always kept; a smaller bound takes effect at once.
TEST(RenderFrame, ArtworkRastersStayWithinTheirBound) {
    app::RecordingDiagnostics diagnostics;
    render::Artwork art(LESSON_SOURCE_DIR "/assets/art", diagnostics);
    constexpr std::size_t limit = 1u << 20;
    art.setLimit(limit);
    render::Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 900));
    render::Context context(cairo_create(target.get()));
    cairo_t* cr = context.get();
    // A cloud growing, as on the home screen: a raster a size.
    for (double w = 60; w < 300; w += 7) {
        art.draw(cr, "cloud", stage::Rect::fromSize(0, 0, w, w / 2));
        ASSERT_LE(art.bytes(), limit) << "at a width of " << w;
    }
    EXPECT_GT(art.rasters(), 3u);
    // Drawn between the new sizes, the car stays while they push older ones out.
    art.draw(cr, "car", stage::Rect::fromSize(0, 0, 200, 80));
    for (double w = 300; w < 600; w += 9) {
        art.draw(cr, "cloud", stage::Rect::fromSize(0, 0, w, w / 2));
        const std::size_t before = art.bytes(), count = art.rasters();
        art.draw(cr, "car", stage::Rect::fromSize(0, 0, 200, 80));
        ASSERT_EQ(art.bytes(), before) << "the car, drawn every time, was made again by " << w;
        ASSERT_EQ(art.rasters(), count);
    }
    art.setLimit(limit / 4);
    EXPECT_LE(art.bytes(), limit / 4);
    // Larger than the bound alone (even in tiles): kept, and alone.
    art.draw(cr, "background", stage::Rect::fromSize(0, 0, 1200, 900));
    EXPECT_EQ(art.rasters(), 1u);
    art.draw(cr, "cloud", stage::Rect::fromSize(0, 0, 100, 50));
    EXPECT_EQ(art.rasters(), 1u);
    EXPECT_LT(art.bytes(), std::size_t(100 * 50 * 4 * 2));
    EXPECT_TRUE(diagnostics.lines().empty());
}

// A page keeps its halvings, draws a size it passes through (an effect) from the
// nearest one, and makes its exact copy only for a size asked for twice in a row.
TEST(RenderFrame, APageIsDrawnFromItsNearestHalvingUntilItsSizeHolds) {
    render::Surface page(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 300));
    {
        // Stripes a pixel wide: a mean of four keeps their grey exactly.
        render::Context cr(cairo_create(page.get()));
        for (int x = 0; x < 1000; x += 2) cairo_rectangle(cr.get(), x, 0, 1, 300);
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_fill(cr.get());
    }
    const render::RasterImage image(std::move(page));
    // Halvings of 500 x 150 and 250 x 75; the next would be under 64 pixels high.
    const std::vector<std::tuple<int, int, int>> table{{1000, 300, 1000}, {1000, 150, 1000}, {500, 300, 1000},
                                                       {500, 150, 500},   {300, 100, 500},   {250, 75, 250},
                                                       {10, 10, 250},     {2000, 600, 1000}};
    for (const auto& [w, h, from] : table)
        EXPECT_EQ(cairo_image_surface_get_width(image.levelFor(w, h)), from) << w << " x " << h;
    cairo_surface_t* half = image.levelFor(500, 150);
    cairo_surface_flush(half);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(half));
    EXPECT_EQ(px[0] >> 24, 0x80u) << std::hex << px[0];
    // Growing through an effect, a size a frame: no copy is made.
    std::uint64_t frame = 1;
    for (int w : {400, 401, 402}) EXPECT_EQ(image.at(w, 120, frame++), nullptr) << "a passing size " << w;
    EXPECT_EQ(image.at(402, 120, frame - 1), nullptr) << "asked again within one frame";
    cairo_surface_t* rest = image.at(402, 120, frame++);
    ASSERT_NE(rest, nullptr) << "a size asked for in two frames in a row";
    EXPECT_EQ(cairo_image_surface_get_width(rest), 402);
    EXPECT_EQ(image.at(300, 90, frame++), nullptr);
    EXPECT_EQ(image.at(402, 120, frame++), rest) << "the kept copy outlives a passing size";

    // With a worker: the frame that finds the size held hands the copy over and draws on
    // from the halving, in each of its damaged rectangles; the next frame takes the copy.
    stage::WorkQueue work(1);
    bool here = true;
    EXPECT_EQ(image.at(600, 180, frame++, &work, &here), nullptr);
    EXPECT_EQ(image.at(600, 180, frame, &work, &here), nullptr);
    EXPECT_FALSE(here);
    EXPECT_EQ(image.at(600, 180, frame++, &work, &here), nullptr) << "another rectangle of that frame";
    EXPECT_FALSE(here) << "the frame made the copy itself";
    ASSERT_TRUE(work.waitUntilCompleted(std::chrono::seconds(10)));
    cairo_surface_t* made = image.at(600, 180, frame++, &work, &here);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(made), 600);
    EXPECT_FALSE(here);
}

// Large artwork rasterised in bands on the workers has the pixels of one draw, upright
// and turned (the full-screen panel at 4K, and turned a little as a rocking picture is).
TEST(RenderFrame, ArtworkDrawnInBandsOnTheWorkersMatchesOneDraw) {
    app::RecordingDiagnostics told;
    stage::WorkQueue work(3);
    render::Artwork alone(LESSON_SOURCE_DIR "/assets/art", told),
        banded(LESSON_SOURCE_DIR "/assets/art", told);
    banded.setWork(&work);
    for (const double turn : {0.0, 0.05}) {
        const auto drawn = [&](render::Artwork& art) {
            std::vector<unsigned char> pixels;
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3000, 1900);
            cairo_t* cr = cairo_create(s);
            cairo_translate(cr, 1500, 950);
            cairo_rotate(cr, turn);
            art.draw(cr, "panel", {-1372.5, -787.5, 1372.5, 787.5});
            cairo_destroy(cr);
            cairo_surface_flush(s);
            const auto* data = cairo_image_surface_get_data(s);
            pixels.assign(data, data + std::size_t(cairo_image_surface_get_stride(s)) * 1900);
            cairo_surface_destroy(s);
            return pixels;
        };
        const auto want = drawn(alone), got = drawn(banded);
        // Turned, a band's own origin moves the edges' coverage by a rounding or two.
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - got[i]));
        EXPECT_LE(worst, turn == 0 ? 0 : 1) << "turned " << turn;
    }
    EXPECT_TRUE(told.lines().empty());
}

// A window's frame lent to the renderer holds what the system left there, in pages not
// mapped yet: they are written at once, on the workers (the first frame once mapped
// thousands of them one by one), nothing past the frame's rows is touched, and the next
// frame draws it whole, whatever the frame held.
TEST_F(LessonTest, AFrameLentIsWrittenAtOnceAndTheNextFrameDrawsItWhole) {
    render::Renderer& r = headless->session.renderer();
    r.setWork(&headless->session.work());
    r.resize(1600, 1000);
    // Its rasters made, so that both frames below are drawn from the same ones.
    r.render(stage());
    r.render(stage());
    const int stride = 1600 * 4 + 64;
    constexpr std::size_t past = 4096;
    const std::size_t bytes = std::size_t(stride) * 1000;
    std::vector<std::vector<unsigned char>> frames;
    for (const unsigned char left : {0xab, 0x37}) {
        std::vector<unsigned char>& lent = frames.emplace_back(bytes + past, left);
        r.drawInto(lent.data(), 1600, 1000, stride);
        EXPECT_EQ(std::count(lent.begin(), lent.begin() + std::ptrdiff_t(bytes), 0), std::ptrdiff_t(bytes));
        EXPECT_EQ(std::count(lent.begin() + std::ptrdiff_t(bytes), lent.end(), left), std::ptrdiff_t(past));
        r.render(stage());
    }
    for (int y = 0; y < 1000; ++y) {
        const auto row = [&](const std::vector<unsigned char>& f) {
            return f.begin() + std::ptrdiff_t(y) * stride;
        };
        ASSERT_TRUE(std::equal(row(frames[0]), row(frames[0]) + std::ptrdiff_t(1600) * 4, row(frames[1])))
            << "row " << y;
    }
    r.drawInto(nullptr, 0, 0, 0);
}

// A shot is drawn a band of rows at a time, each clipped to its rows as a window's
// damage is, and written as it goes: its file holds the pixels of the whole frame within
// the shade an antialiased edge may take under a clip, and is opaque (RGB) or not (RGBA,
// every row written again once a pixel with alpha turns up) as Cairo's own file of it.
TEST_F(LessonTest, AShotWrittenInBandsHoldsTheWholeFrame) {
    auto halfSeen = std::make_shared<stage::PictureDef>();
    halfSeen->box = stage::Rect::fromSize(20, 700, 900, 50);
    halfSeen->fill = stage::Color{30, 120, 200, 128};
    auto bare = std::make_shared<stage::ClipDef>();
    bare->className = "Bare";
    stage::Placement p;
    p.symbol = std::make_shared<stage::PictureSymbol>(halfSeen);
    bare->placements.push_back(p);
    stage::Library lib;
    lib.addClip(bare);
    stage::Stage translucent(lib, {}, 1024, 768);
    ASSERT_TRUE(translucent.start("Bare"));
    tick(24);
    const auto dir =
        std::filesystem::temp_directory_path() / ("lesson-shot-" + std::to_string(testsupport::processId()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        stage::Stage& stage;
        int width, height;
        int colourType;  // the IHDR's: 2 RGB, 6 RGBA
        int renders;     // the whole frames drawn before: translucent pixels add up over a kept frame
    };
    for (const Case& c :
         {Case{"home", stage(), 1920, 1080, 2, 2}, Case{"translucent", translucent, 1500, 1000, 6, 1}}) {
        render::Renderer r(LESSON_SOURCE_DIR "/assets/art", 1024, 768, diagnostics);
        r.resize(c.width, c.height);
        // The lesson's rasters made first, so that both draw from the same ones.
        for (int i = 0; i < c.renders; ++i) r.render(c.stage);
        const auto whole = dir / (std::string(c.name) + "-whole.png"),
                   banded = dir / (std::string(c.name) + "-banded.png");
        ASSERT_TRUE(r.writePng(whole.string()));
        const auto written = r.writePng(c.stage, banded.string());
        ASSERT_TRUE(written) << written.error();
        const std::string a = readFile(whole), b = readFile(banded);
        ASSERT_GT(b.size(), 26u);
        EXPECT_EQ(int(b[25]), int(a[25])) << c.name << ": the colour type of Cairo's own file";
        EXPECT_EQ(int(b[25]), c.colourType) << c.name;
        cairo_surface_t* pa = cairo_image_surface_create_from_png(whole.string().c_str());
        cairo_surface_t* pb = cairo_image_surface_create_from_png(banded.string().c_str());
        ASSERT_EQ(cairo_surface_status(pb), CAIRO_STATUS_SUCCESS) << c.name;
        ASSERT_EQ(cairo_image_surface_get_width(pb), c.width);
        ASSERT_EQ(cairo_image_surface_get_height(pb), c.height);
        int worst = 0;
        long off = 0;
        for (int y = 0; y < c.height; ++y) {
            const unsigned char* ra =
                cairo_image_surface_get_data(pa) + std::ptrdiff_t(y) * cairo_image_surface_get_stride(pa);
            const unsigned char* rb =
                cairo_image_surface_get_data(pb) + std::ptrdiff_t(y) * cairo_image_surface_get_stride(pb);
            for (int x = 0; x < c.width * 4; ++x) {
                const int d = std::abs(int(ra[x]) - int(rb[x]));
                worst = std::max(worst, d);
                off += d > 0;
            }
        }
        cairo_surface_destroy(pa);
        cairo_surface_destroy(pb);
        EXPECT_LE(worst, 2) << c.name;
        EXPECT_LT(double(off) / (double(c.width) * c.height * 4), 0.001)
            << c.name << ": " << off << " values differ";
    }
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(render::Renderer(LESSON_SOURCE_DIR "/assets/art", 1024, 768, diagnostics)
                     .writePng(stage(), (dir / "no-such-folder" / "a.png").string()))
        << "a shot that cannot be written says so";
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LESSON_SANITIZED 1
#endif
#endif
#if !defined(LESSON_SANITIZED)
// The driver and the gallery only shoot: at 3840x2160 a shot holds a band of rows at a
// time, not a frame (32 MiB), beside the rasters it makes.
TEST_F(LessonTest, AShotAt4KHoldsNoWholeFrame) {
    const auto statusKb = [](const char* field) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
        return 0L;
    };
    tick(24);
    render::Renderer& r = headless->session.renderer();
    r.resize(3840, 2160);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("lesson-shot4k-" + std::to_string(testsupport::processId()));
    std::filesystem::create_directories(dir);
    // The peak from here on: the kernel starts it again at what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    const auto written = headless->session.shoot((dir / "home.png").string());
    ASSERT_TRUE(written) << written.error();
    const double grown = double(statusKb("VmHWM:") - before) / 1024,
                 kept = double(r.rasterBytes() + r.shapeBytes()) / (1 << 20);
    std::filesystem::remove_all(dir);
    EXPECT_LT(grown - kept, 10) << "MiB beside " << kept << " MiB of rasters made";
}
#endif
#endif

namespace {

render::Surface filledSurface(int w, int h) {
    render::Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    render::Context cr(cairo_create(s.get()));
    // Something under the paint that blending would show.
    cairo_set_source_rgba(cr.get(), 0.2, 0.5, 0.7, 0.8);
    cairo_paint(cr.get());
    cairo_surface_flush(s.get());
    return s;
}

// How far two frames' bytes are apart: the worst difference and where it first is.
std::string apart(const std::string& a, const std::string& b, int stride, int allowed = 0) {
    if (a.size() != b.size()) return "sizes differ";
    int worst = 0;
    std::size_t at = 0, count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (const int d =
                std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
            d > 0) {
            if (d > worst) at = i;
            worst = std::max(worst, d);
            ++count;
        }
    if (worst <= allowed) return "";
    return std::to_string(count) + " bytes differ, by up to " + std::to_string(worst) + " at " +
           std::to_string(at % stride / 4) + "," + std::to_string(at / stride);
}

std::string pixelsOf(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const auto* d = reinterpret_cast<const char*>(cairo_image_surface_get_data(s));
    return {d,
            std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(cairo_image_surface_get_height(s))};
}

// A vertical gradient over the top 400 rows, one flat colour to row 640, clear below.
bool drawBands(cairo_t* cr) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 400);
    cairo_pattern_add_color_stop_rgb(g, 0, 1, 0.98, 0.95);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.9, 0.8, 0.6);
    cairo_rectangle(cr, 0, 0, 1000, 400);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 400, 1000, 240);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.1);
    cairo_fill(cr);
    return true;
}

}  // namespace

// Through its tiles a raster gives the pixels it was made with, made whole, painted over
// something, faded, replacing, within a clip: for the lesson's artwork at the sizes of its
// screens (fractional scales of the design) and beside them.
TEST(TiledRaster, GivesThePixelsOfTheRasterMadeWhole) {
    stage::WorkQueue work(3);
    const std::vector<std::tuple<const char*, int, int>> table{
        {"background", 2880, 2160}, {"background", 1440, 1080}, {"background", 1023, 769},
        {"panel", 1372, 787},       {"panel", 2745, 1575},      {"plane", 517, 389},
        {"car", 333, 201},          {"cloud", 64, 40}};
    for (const auto& entry : table) {
        const char* name = std::get<0>(entry);
        const int w = std::get<1>(entry), h = std::get<2>(entry);
        const auto text =
            files::readFile(std::string(LESSON_SOURCE_DIR "/assets/art/") + name + ".svg", 1 << 20, "art");
        ASSERT_TRUE(text);
        const auto svg = render::SvgDocument::parse(*text);
        ASSERT_TRUE(svg) << name;
        const auto draw = [&](cairo_t* cr) {
            cairo_scale(cr, w / svg->width(), h / svg->height());
            return svg->render(cr, 0, 0, svg->width(), svg->height());
        };
        // The raster drawn whole, and drawn whole a row of tiles at a time: a gradient's
        // steps fall a rounding apart when its origin moves.
        render::Surface once(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        render::Surface whole(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        {
            render::Context cr(cairo_create(once.get()));
            draw(cr.get());
            cairo_surface_flush(whole.get());
            for (int y = 0; y < h; y += render::TiledRaster::side) {
                const int rows = std::min(render::TiledRaster::side, h - y);
                render::Surface band(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, rows));
                {
                    render::Context c(cairo_create(band.get()));
                    cairo_translate(c.get(), 0, -y);
                    draw(c.get());
                }
                cairo_surface_flush(band.get());
                for (int r = 0; r < rows; ++r)
                    std::memcpy(cairo_image_surface_get_data(whole.get()) +
                                    std::ptrdiff_t(y + r) * cairo_image_surface_get_stride(whole.get()),
                                cairo_image_surface_get_data(band.get()) +
                                    std::ptrdiff_t(r) * cairo_image_surface_get_stride(band.get()),
                                std::size_t(w) * 4);
            }
            cairo_surface_mark_dirty(whole.get());
        }
        EXPECT_EQ(apart(pixelsOf(once.get()), pixelsOf(whole.get()), w * 4, 1), "") << name;
        const auto made = render::TiledRaster::make(w, h, &work, draw);
        ASSERT_TRUE(made.raster) << name;
        const render::TiledRaster& tiles = *made.raster;
        EXPECT_EQ(apart(pixelsOf(tiles.whole().get()), pixelsOf(whole.get()), w * 4), "")
            << name << " " << w << "x" << h;
        EXPECT_EQ(tiles.opaqueArea().has_value(), render::opaqueArea(whole.get()).has_value()) << name;
        if (const auto a = tiles.opaqueArea(), b = render::opaqueArea(whole.get()); a && b) {
            EXPECT_TRUE(a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1) << name;
        }
        struct Way {
            double opacity;
            cairo_operator_t op;
            double clip[4];  // device pixels; the replacing one inside the raster
        };
        for (const Way& way : {Way{1, CAIRO_OPERATOR_OVER, {0, 0, 4000, 4000}},
                               Way{0.6, CAIRO_OPERATOR_OVER, {101, 55, 1711, 903}},
                               Way{1, CAIRO_OPERATOR_SOURCE, {20, 10, 13.0 + w - 7, 7.0 + h - 3}}}) {
            const auto painted = [&](bool tiled) {
                render::Surface target = filledSurface(w + 40, h + 30);
                render::Context cr(cairo_create(target.get()));
                cairo_rectangle(cr.get(), way.clip[0], way.clip[1], way.clip[2] - way.clip[0],
                                way.clip[3] - way.clip[1]);
                cairo_clip(cr.get());
                cairo_set_operator(cr.get(), way.op);
                if (tiled) {
                    tiles.paint(cr.get(), 13, 7, way.opacity);
                } else {
                    cairo_set_source_surface(cr.get(), whole.get(), 13, 7);
                    cairo_paint_with_alpha(cr.get(), way.opacity);
                }
                cr.reset();
                return pixelsOf(target.get());
            };
            EXPECT_EQ(apart(painted(true), painted(false), (w + 40) * 4), "")
                << name << " " << w << "x" << h << " at " << way.opacity << ", operator " << way.op;
        }
    }
}

// Equal tiles are held once, one of a flat colour is filled and a clear one left out;
// a clip paints only the tiles it meets.
TEST(TiledRaster, HoldsEqualTilesOnceAndPaintsOnlyWhatTheClipMeets) {
    const auto made = render::TiledRaster::make(1000, 700, nullptr, drawBands);
    ASSERT_TRUE(made.raster);
    const render::TiledRaster& tiles = *made.raster;
    constexpr int side = render::TiledRaster::side;
    const int columns = (1000 + side - 1) / side, rows = (700 + side - 1) / side;
    EXPECT_EQ(tiles.gridTiles(), std::size_t(columns * rows));
    // A row of the gradient is one full tile and the narrower last one; the flat colour
    // is two for all its rows, past the row it shares with the gradient.
    const int gradientRows = (400 + side - 1) / side;
    EXPECT_EQ(tiles.storedTiles(), std::size_t(2 * gradientRows + 2));
    EXPECT_LT(tiles.bytes(), std::size_t(2 * gradientRows + 2) * side * side * 4 + 8192);
    render::Surface target = filledSurface(1000, 700);
    render::Context cr(cairo_create(target.get()));
    const auto all = tiles.paint(cr.get(), 0, 0, 1);
    const int flatRows = 640 / side - 400 / side - 1, clearRows = rows - 640 / side;
    EXPECT_EQ(all.filled, flatRows * columns);
    EXPECT_EQ(all.skipped, clearRows * columns);
    EXPECT_EQ(all.copied + all.filled + all.skipped, columns * rows);
    struct Case {
        double x0, y0, x1, y1;
    };
    for (const Case& c : {Case{100.5, 70, 300, 130}, Case{0, 0, 1, 1}, Case{999, 699, 1000, 700},
                          Case{64, 64, 128, 128}, Case{-50, -50, 2000, 2000}}) {
        cairo_save(cr.get());
        cairo_rectangle(cr.get(), c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
        cairo_clip(cr.get());
        const auto p = tiles.paint(cr.get(), 0, 0, 1);
        cairo_restore(cr.get());
        const auto span = [&](double a, double b, int n) {
            return std::clamp(int(std::ceil(b / side)), 0, n) - std::clamp(int(std::floor(a / side)), 0, n);
        };
        EXPECT_EQ(p.copied + p.filled + p.skipped, span(c.x0, c.x1, columns) * span(c.y0, c.y1, rows))
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

// What the 4K lesson keeps of its largest pictures and shapes: the background and the
// panel whole were 23.7 and 17.3 MB, a card of 600 x 300 lesson pixels 5.7 MB.
TEST(TiledRaster, TheLargestPicturesAndShapesAt4KAreHeldInAFewMegabytes) {
    app::RecordingDiagnostics told;
    render::Artwork art(LESSON_SOURCE_DIR "/assets/art", told);
    render::Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3840, 2160));
    render::Context cr(cairo_create(target.get()));
    cairo_translate(cr.get(), 480, 0);
    cairo_scale(cr.get(), 2.8125, 2.8125);
    art.draw(cr.get(), "background", stage::Rect::fromSize(0, 0, 1024, 768));
    EXPECT_LT(art.bytes(), std::size_t(6) << 20) << "the background";
    const std::size_t background = art.bytes();
    art.draw(cr.get(), "panel", stage::Rect::fromSize(24, 160, 976, 560));
    EXPECT_LT(art.bytes() - background, std::size_t(6) << 20) << "the panel";
    render::ShapeCache shapes;
    const render::ShapeCache::Shape card{stage::Rect::fromSize(24.3, 160.1, 600, 300),
                                         18,
                                         stage::Color{255, 253, 248, 255},
                                         stage::Color{205, 214, 232, 255},
                                         1.5,
                                         1};
    for (std::uint64_t frame : {1, 2}) shapes.paint(cr.get(), card, frame);
    EXPECT_GT(shapes.bytes(), 0u);
    EXPECT_LT(shapes.bytes(), std::size_t(1) << 20);
    EXPECT_TRUE(told.lines().empty());
}
