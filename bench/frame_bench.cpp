// What a frame costs: advancing the lesson, laying out text, and drawing a whole
// screen at common display sizes.

#include <benchmark/benchmark.h>

#include "app/RecordingServices.h"
#include "app/Sections.h"
#include "render/CairoCanvas.h"
#include "shell/Lesson.h"
#include "text/BlockLayout.h"
#include "text/FaceRegistry.h"

namespace {

struct Fixture {
    app::RecordingSound sound{[] { return std::uint64_t(0); }};
    app::RecordingPlatform platform{"Linux"};
    app::RecordingLog log;
    app::SeededRandom random{1};
    std::unique_ptr<shell::Lesson> lesson;
    render::Artwork art{LESSON_SOURCE_DIR "/assets/art"};

    Fixture() {
        text::FaceRegistry::global().setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
        lesson = std::make_unique<shell::Lesson>(
            LESSON_SOURCE_DIR "/assets",
            stage::Services{&sound, &platform, &log, &random, &text::FaceRegistry::global()},
            app::registerLessonBehaviours);
        lesson->start();
    }
};

// One frame of the home screen (title block looping), drawn at the given size.
void HomeFrame(benchmark::State& state) {
    Fixture f;
    render::Renderer renderer(f.art, shell::designWidth, shell::designHeight);
    renderer.resize(int(state.range(0)), int(state.range(1)));
    renderer.render(f.lesson->stage());  // rasters cached, as after the first frame on screen
    for (auto _ : state) {
        f.lesson->stage().tick();
        renderer.render(f.lesson->stage());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HomeFrame)
    ->Args({1024, 768})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// The instructions screen, the densest text of the shell, once its panel has opened.
void InstructionsFrame(benchmark::State& state) {
    Fixture f;
    f.lesson->stage().root()->gotoAndPlay("rr3");
    for (int i = 0; i < 45; ++i) f.lesson->stage().tick();
    render::Renderer renderer(f.art, shell::designWidth, shell::designHeight);
    renderer.resize(1920, 1080);
    renderer.render(f.lesson->stage());
    for (auto _ : state) {
        renderer.render(f.lesson->stage());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(InstructionsFrame)->Unit(benchmark::kMillisecond);

// Start-up: reading every definition file and building the home screen.
void StartUp(benchmark::State& state) {
    text::FaceRegistry::global().setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    for (auto _ : state) {
        Fixture f;
        benchmark::DoNotOptimize(f.lesson->stage().root());
    }
}
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond);

// Walking every screen through the menu, ticks only (no drawing).
void MenuWalk(benchmark::State& state) {
    Fixture f;
    auto& st = f.lesson->stage();
    const char* labels[] = {"rr1", "rr2", "rr3", "rr4", "rr"};
    for (auto _ : state) {
        for (const char* l : labels) {
            st.root()->gotoAndPlay(l);
            for (int i = 0; i < 40; ++i) st.tick();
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

BENCHMARK_MAIN();
