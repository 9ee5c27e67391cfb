// The lesson's own SVG painter against librsvg, on every SVG the lesson ships, and on the
// documents that must not hurt it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "render/SvgDocument.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> shippedSvgs() {
    std::vector<fs::path> out;
    const fs::path root = LESSON_SOURCE_DIR;
    for (const char* dir : {"assets/art", "assets/tessaly", "tools/pages/art", "packaging"})
        for (const auto& e : fs::directory_iterator(root / dir))
            if (e.path().extension() == ".svg") out.push_back(e.path());
    // Directory order is unspecified; sorting gives the same order of files, and so of messages,
    // on each run.
    std::sort(out.begin(), out.end());
    return out;
}

// Owns one cairo surface and destroys it at the end of the scope. Copying is off because two
// owners would destroy the same surface. A new image surface starts fully transparent, so both
// painters begin from the same ground.
struct Surface {
    cairo_surface_t* s;
    explicit Surface(int w, int h) : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {}
    ~Surface() { cairo_surface_destroy(s); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// Draws through `paint(cr, w, h)` with the document scaled by `scale` and turned by `degrees`
// about the centre of a square canvas that holds it at any turn.
template <class Paint>
void drawTurned(Surface& out, double w, double h, double degrees, Paint paint) {
    cairo_t* cr = cairo_create(out.s);
    const double side = cairo_image_surface_get_width(out.s);
    // Cairo applies the transform added last to the points first: the document's centre goes to
    // the origin, is turned there, and then moves to the middle of the canvas. Another order would
    // swing the drawing off the canvas.
    cairo_translate(cr, side / 2, side / 2);
    cairo_rotate(cr, degrees * std::numbers::pi / 180);
    cairo_translate(cr, -w / 2, -h / 2);
    paint(cr, w, h);
    cairo_destroy(cr);
    // Cairo may still hold back drawing; the flush is required before pixels are read directly
    // from the surface's memory.
    cairo_surface_flush(out.s);
}

struct Difference {
    double mean = 0;         // per channel, in levels of 255
    double shareOver64 = 0;  // channels further off than a quarter of the range
};

// Height, width and stride are read from the first surface only, so both must have the same size
// and format.
Difference compare(Surface& a, Surface& b) {
    const int h = cairo_image_surface_get_height(a.s), stride = cairo_image_surface_get_stride(a.s);
    const int w = cairo_image_surface_get_width(a.s);
    const unsigned char* pa = cairo_image_surface_get_data(a.s);
    const unsigned char* pb = cairo_image_surface_get_data(b.s);
    double sum = 0;
    std::size_t over = 0, n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) {
            // Each pixel has four bytes, and rows are reached by the stride because they may be
            // padded. In a 10 by 10 surface with a single channel off by 100, n is 400, the mean
            // 0.25 and the share over 64 is 0.0025.
            const int d = std::abs(int(pa[y * stride + x]) - int(pb[y * stride + x]));
            sum += d;
            over += d > 64;
            ++n;
        }
    return {sum / double(n), double(over) / double(n)};
}

}  // namespace

TEST(SvgDocument, EveryShippedSvgLooksAsLibrsvgDrawsIt) {
    const auto files = shippedSvgs();
    // Without this floor the test would pass with nothing compared if the folders held no files.
    ASSERT_GT(files.size(), 50u);
    Difference worst;
    std::string worstAt;
    for (const auto& file : files) {
        const std::string text = readAll(file);
        auto doc = render::SvgDocument::parse(text);
        ASSERT_TRUE(doc.ok()) << doc.error();
        GError* err = nullptr;
        RsvgHandle* handle =
            rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &err);
        ASSERT_NE(handle, nullptr) << file;
        gdouble iw = 0, ih = 0;
        ASSERT_TRUE(rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih)) << file;
        EXPECT_NEAR(doc->width(), iw, 1e-3) << file;
        EXPECT_NEAR(doc->height(), ih, 1e-3) << file;
        // Pages are large: one size of them is enough to see every feature.
        const double fit = 160.0 / std::max(iw, ih);
        // The first size makes the longer side 160 pixels and the second 432. A page of 800 by 600
        // has a fit of 0.2 and is drawn at 160 by 120 and at 432 by 324.
        for (double scale : {fit, fit * 2.7})
            for (double turn : {0.0, 33.0}) {
                const double w = iw * scale, h = ih * scale;
                // The diagonal is the widest extent at any turn, and 2 pixels are added as a
                // margin. For 160 by 120 it is 200, so the side is 202.
                const int side = int(std::ceil(std::hypot(w, h))) + 2;
                Surface ours(side, side), theirs(side, side);
                drawTurned(ours, w, h, turn, [&](cairo_t* cr, double vw, double vh) {
                    EXPECT_TRUE(doc->render(cr, 0, 0, vw, vh));
                });
                drawTurned(theirs, w, h, turn, [&](cairo_t* cr, double vw, double vh) {
                    const RsvgRectangle viewport{0, 0, vw, vh};
                    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
                });
                const Difference d = compare(ours, theirs);
                // Pictures are written only when the variable names a folder and the mean is over
                // its limit; a failure of the share alone writes none.
                if (const char* dir = std::getenv("LESSON_SVG_DIFF_DIR"); dir && d.mean >= 1.5) {
                    const std::string stem = std::string(dir) + "/" + file.stem().string();
                    cairo_surface_write_to_png(ours.s, (stem + "-ours.png").c_str());
                    cairo_surface_write_to_png(theirs.s, (stem + "-librsvg.png").c_str());
                }
                // The name must be set before worst.mean is raised on the next line, or the
                // comparison would no longer be true for the new worst file.
                if (d.mean > worst.mean) worstAt = file.filename().string();
                worst.mean = std::max(worst.mean, d.mean);
                worst.shareOver64 = std::max(worst.shareOver64, d.shareOver64);
                // The two limits catch different faults. A small patch that is badly wrong barely
                // moves the mean: 1 percent of the channels off by 100 adds only 1.0, under 1.5,
                // yet it breaks the 0.005 limit on the share.
                EXPECT_LT(d.mean, 1.5) << file << " at " << scale << "x turned " << turn;
                EXPECT_LT(d.shareOver64, 0.005) << file << " at " << scale << "x turned " << turn;
            }
        g_object_unref(handle);
    }
    std::printf(
        "%zu files; worst mean difference %.3f/255 (%s); worst share of channels off by over 64: %.4f\n",
        files.size(), worst.mean, worstAt.c_str(), worst.shareOver64);
}

TEST(SvgDocument, WhatItDrawsFollowsTheDocument) {
    // One red square drawn four ways, and what must hide it.
    struct Case {
        const char* name;
        const char* body;
        bool visible;
    };
    // The visible cases put the same square at 2 to 8 on both axes through different syntax. The
    // hidden ones change one thing each; the clip, for instance, lies at 20,20, where it does not
    // meet the square.
    const Case cases[] = {
        {"a rect", R"svg(<rect x="2" y="2" width="6" height="6" fill="#ff0000"/>)svg", true},
        {"a relative path", R"svg(<path d="m2 2h6v6h-6z" fill="rgb(255,0,0)"/>)svg", true},
        {"a used symbol", R"svg(<defs><symbol id="s"><rect width="6" height="6" fill="red"/></symbol></defs>
                             <use xlink:href="#s" x="2" y="2"/>)svg",
         true},
        {"a style attribute",
         R"svg(<rect x="2" y="2" width="6" height="6" style="fill:#f00;stroke:none"/>)svg", true},
        {"fill none", R"svg(<rect x="2" y="2" width="6" height="6" fill="none"/>)svg", false},
        {"opacity 0", R"svg(<rect x="2" y="2" width="6" height="6" fill="red" opacity="0"/>)svg", false},
        {"display none", R"svg(<g display="none"><rect x="2" y="2" width="6" height="6" fill="red"/></g>)svg",
         false},
        {"clipped away", R"svg(<clipPath id="c"><rect x="20" y="20" width="1" height="1"/></clipPath>
                            <rect x="2" y="2" width="6" height="6" fill="red" clip-path="url(#c)"/>)svg",
         false},
        {"moved off",
         R"svg(<rect x="2" y="2" width="6" height="6" fill="red" transform="translate(50 0)"/>)svg", false},
    };
    for (const auto& c : cases) {
        // The wrapper declares the xlink prefix that the used symbol needs, and a size of 10 by
        // 10, so one document unit is one pixel of the surface.
        const std::string text = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" )") +
                                 R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)" +
                                 c.body + "</svg>";
        auto doc = render::SvgDocument::parse(text);
        ASSERT_TRUE(doc.ok()) << doc.error();
        Surface s(10, 10);
        cairo_t* cr = cairo_create(s.s);
        doc->render(cr, 0, 0, 10, 10);
        cairo_destroy(cr);
        cairo_surface_flush(s.s);
        // Steps to row 5, then to column 5. That pixel lies inside the square from 2 to 8, away
        // from its edges, so smoothing cannot tint it.
        const auto* px =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s.s) +
                                              5 * std::ptrdiff_t(cairo_image_surface_get_stride(s.s))) +
            5;
        // ARGB32 pixels are native 32-bit values, so opaque red reads as 0xffff0000 whatever the
        // byte order. A hidden case only has to show something else.
        EXPECT_EQ(*px == 0xffff0000u, c.visible) << c.name << std::hex << " pixel " << *px;
    }
}

TEST(SvgDocument, HostileDocumentsAreRefusedOrBounded) {
    EXPECT_FALSE(render::SvgDocument::parse("not xml <").ok());
    EXPECT_FALSE(render::SvgDocument::parse("<html/>").ok());
    // The groups are closed properly, so the text is well-formed XML and only its nesting can be
    // the reason for refusal, which the error must name.
    std::string deep = "<svg>";
    for (int i = 0; i < 200; ++i) deep += "<g>";
    for (int i = 0; i < 200; ++i) deep += "</g>";
    deep += "</svg>";
    auto tooDeep = render::SvgDocument::parse(deep);
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_NE(tooDeep.error().find("depth"), std::string::npos);

    // Each level uses the one below ten times: 10^9 rectangles if nothing bounded it; and a
    // use of itself.
    std::string bomb = R"(<svg xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><defs>)"
                       R"(<rect id="l0" width="1" height="1"/>)";
    // Group l1 uses the rectangle ten times, l2 uses l1 ten times, and so on up to l9, so the text
    // grows by ten elements a level while the drawing grows tenfold.
    for (int i = 1; i <= 9; ++i) {
        bomb += "<g id=\"l" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) bomb += "<use xlink:href=\"#l" + std::to_string(i - 1) + "\"/>";
        bomb += "</g>";
    }
    bomb +=
        R"(<g id="self"><use xlink:href="#self"/></g></defs><use xlink:href="#l9"/><use xlink:href="#self"/></svg>)";
    // Parsing succeeds because the document itself is small. The expansion happens only when the
    // uses are followed, so it is render that must stop and return false, for the tower of groups
    // and the self-reference together.
    auto doc = render::SvgDocument::parse(bomb, {64, 100'000});
    ASSERT_TRUE(doc.ok()) << doc.error();
    Surface s(10, 10);
    cairo_t* cr = cairo_create(s.s);
    EXPECT_FALSE(doc->render(cr, 0, 0, 10, 10));
    cairo_destroy(cr);
}
