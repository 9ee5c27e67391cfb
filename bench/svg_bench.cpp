// librsvg against the lesson's own SVG painter: reading and drawing the artwork and the
// textbook pages, as the lesson does on its first frames.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/SvgDocument.h"

namespace fs = std::filesystem;

namespace {

// Holds the full text of each .svg lying directly in the folder, read before the timed loop
// starts, so disk access does not count towards either painter. The order is whatever the
// directory iterator gives.
std::vector<std::string> files(const char* dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(LESSON_SOURCE_DIR) / dir))
        if (e.path().extension() == ".svg") {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            out.push_back(s.str());
        }
    return out;
}

// Each document read and drawn at `scale` times its own size.
template <class Draw>
void drawAll(benchmark::State& state, const std::vector<std::string>& docs, double scale, Draw draw) {
    // The surface and context are made anew for each document, inside the timing. Both painters
    // carry that same cost, so it does not favour one of them.
    for (auto _ : state)
        for (const auto& text : docs) {
            // Whatever falls outside 64 x 64 pixels is clipped by cairo, so a large page fills
            // only its top left corner.
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
            cairo_t* cr = cairo_create(s);
            cairo_scale(cr, scale, scale);
            draw(cr, text);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
}

// Builds a new handle on each call, so parsing is measured together with drawing.
void librsvg(cairo_t* cr, const std::string& text) {
    RsvgHandle* h =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    // The viewport takes the document's own pixel size, so the page is drawn unstretched, as own()
    // does with its width and height.
    gdouble w = 0, hh = 0;
    rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh);
    const RsvgRectangle viewport{0, 0, w, hh};
    rsvg_handle_render_document(h, cr, &viewport, nullptr);
    g_object_unref(h);
}

// Parses again on each call, to match the work librsvg() does.
void own(cairo_t* cr, const std::string& text) {
    auto doc = render::SvgDocument::parse(text);
    doc->render(cr, 0, 0, doc->width(), doc->height());
}

void Artwork_Librsvg(benchmark::State& s) { drawAll(s, files("assets/art"), 1, librsvg); }
void Artwork_Own(benchmark::State& s) { drawAll(s, files("assets/art"), 1, own); }
void Pages_Librsvg(benchmark::State& s) { drawAll(s, files("assets/tessaly"), 1, librsvg); }
void Pages_Own(benchmark::State& s) { drawAll(s, files("assets/tessaly"), 1, own); }

}  // namespace

BENCHMARK(Artwork_Librsvg)->Unit(benchmark::kMillisecond);
BENCHMARK(Artwork_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(Pages_Librsvg)->Unit(benchmark::kMillisecond);
BENCHMARK(Pages_Own)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
