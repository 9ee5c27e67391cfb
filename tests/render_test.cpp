// What the renderer puts on the screen: a readable golden per screen (every draw
// call in device coordinates, through the window's fit), and one tolerant picture
// comparison of the real pixels. LESSON_REBASELINE=1 writes the goldens anew.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "LessonFixture.h"
#include "app/RecordingServices.h"
#include "render/Artwork.h"
#include "render/Frame.h"
#include "render/PageImage.h"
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
    art.setLimit(limit);
    // Larger than the bound alone: kept, and alone.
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
