// What a frame costs: advancing the lesson, laying out text, and drawing a whole
// screen at common display sizes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Headless.h"
#include "render/Artwork.h"
#include "text/BlockLayout.h"
#include "text/FaceRegistry.h"

namespace {

// The lesson as the driver runs it, started on its home screen.
struct Fixture {
    app::HeadlessSession headless{{LESSON_SOURCE_DIR "/assets"}};
    stage::Stage& stage = headless.stage();
    render::Renderer& renderer = headless.session.renderer();
    Fixture() { headless.session.start(); }
};

// One frame of the home screen (title block looping), drawn at the given size.
void HomeFrame(benchmark::State& state) {
    Fixture f;
    auto& renderer = f.renderer;
    renderer.resize(int(state.range(0)), int(state.range(1)));
    renderer.render(f.stage);  // rasters cached, as after the first frame on screen
    for (auto _ : state) {
        f.headless.session.advance();
        renderer.render(f.stage);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HomeFrame)
    ->Args({1024, 768})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// One tick of the home screen's animations, redrawing only what moved, as the window does.
void HomeTickDamaged(benchmark::State& state) {
    Fixture f;
    auto& renderer = f.renderer;
    renderer.resize(int(state.range(0)), int(state.range(1)));
    f.headless.session.present();
    double pixels = 0;
    for (auto _ : state) {
        f.headless.session.advance();
        for (const auto& r : f.headless.session.present()) pixels += double(r.w) * r.h;
        benchmark::ClobberMemory();
    }
    state.counters["redrawn"] = benchmark::Counter(pixels / double(state.iterations()) /
                                                   (double(state.range(0)) * double(state.range(1))));
}
// A fixed count, so that every run covers the same ticks of the animations whatever the
// host's speed (Google Benchmark's own count follows the time a tick took).
BENCHMARK(HomeTickDamaged)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2400);

// The instructions screen once its panel has opened, drawn whole at 1920x1080.
void openInstructions(Fixture& f) {
    f.stage.root()->gotoAndPlay("rr3");
    for (int i = 0; i < 45; ++i) f.headless.session.advance();
    f.renderer.resize(1920, 1080);
    f.headless.session.present();
}

// The instructions screen, the densest text of the shell.
void InstructionsFrame(benchmark::State& state) {
    Fixture f;
    openInstructions(f);
    auto& renderer = f.renderer;
    for (auto _ : state) {
        renderer.render(f.stage);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(InstructionsFrame)->Unit(benchmark::kMillisecond);

// One tick of the instructions screen once its panel has opened (the plane and the
// little car move), redrawing only what moved: the window's quietest case.
void InstructionsTickDamaged(benchmark::State& state) {
    Fixture f;
    openInstructions(f);
    for (auto _ : state) {
        f.headless.session.advance();
        f.headless.session.present();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(InstructionsTickDamaged)->Unit(benchmark::kMicrosecond)->Iterations(2400);

// Start-up: reading every definition file and building the home screen.
void StartUp(benchmark::State& state) {
    text::FaceRegistry::global().setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    for (auto _ : state) {
        Fixture f;
        benchmark::DoNotOptimize(f.stage.root());
    }
}
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond);

// Walking every screen through the menu, ticks only (no drawing).
void MenuWalk(benchmark::State& state) {
    Fixture f;
    auto& st = f.stage;
    const char* labels[] = {"rr1", "rr2", "rr3", "rr4", "rr"};
    for (auto _ : state) {
        for (const char* l : labels) {
            st.root()->gotoAndPlay(l);
            for (int i = 0; i < 40; ++i) f.headless.session.advance();
        }
    }
}
BENCHMARK(MenuWalk)->Unit(benchmark::kMillisecond);

// Laying out one long line of the instructions from scratch.
void ParagraphLayout(benchmark::State& state) {
    auto& faces = text::FaceRegistry::global();
    faces.setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    const std::string face = "Simplified Arabic bold";
    faces.registerFaces(std::span(&face, 1));
    text::TextBlockDef def;
    def.width = 644.05;
    def.height = 40.55;
    text::Paragraph p;
    p.textIndent = 10;
    text::Run r;
    r.text = ".(البرنامج يعمل على (الويندوز والاندرويد) & يعمل على (التابلت والموبايل واللاب توب";
    r.format.family = "Simplified Arabic";
    r.format.size = 22;
    p.runs.push_back(r);
    def.paragraphs.push_back(p);
    for (auto _ : state) benchmark::DoNotOptimize(text::layOutBlock(def, def.paragraphs, faces));
}
BENCHMARK(ParagraphLayout)->Unit(benchmark::kMicrosecond);

}  // namespace

// The first draw of an artwork whose <use> elements would copy in ten billion
// rectangles: how long the main thread spends before the picture is refused.
void UseBombRefused(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("frame_bench_art_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                      R"(width="100" height="100"><defs><rect id="a0" width="1" height="1"/>)";
    for (int i = 1; i <= 10; ++i) {
        svg += "<g id=\"a" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) svg += "<use xlink:href=\"#a" + std::to_string(i - 1) + "\"/>";
        svg += "</g>";
    }
    std::ofstream(dir / "bomb.svg") << svg << "</defs><use xlink:href=\"#a10\"/></svg>";
    struct Quiet : stage::Diagnostics {
        void report(std::string_view) override {}
    } quiet;
    render::Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
    render::Context cr(cairo_create(target.get()));
    for (auto _ : state) {
        render::Artwork art(dir, quiet);
        art.draw(cr.get(), "bomb", {0, 0, 200, 200});
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(UseBombRefused)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
