// Every screen in its busiest state, drawn whole; the textbook's entry and a page
// step under its effect; laying out every text of the lesson. The figures that
// tools/bench.sh holds against their budgets.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Floor.h"
#include "app/Headless.h"
#include "app/Script.h"
#include "defs/DefinitionFile.h"
#include "text/BlockLayout.h"
#include "text/TextBlock.h"
#include "viewer/Transitions.h"

namespace {

// The lesson brought to a state by driver commands; its module and pages from
// `applicationDir` (the long list's folder, for one).
struct Screen {
    app::HeadlessSession headless;
    app::ScriptRunner runner{headless};
    explicit Screen(const std::vector<std::string>& commands,
                    const char* applicationDir = LESSON_APPLICATION_DIR)
        : headless({LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, applicationDir}) {
        headless.session.start();
        for (const auto& c : commands) run(c);
    }
    void run(const std::string& command) {
        if (auto done = runner.run(command); !done) throw std::runtime_error(command + ": " + done.error());
    }
    stage::Stage& stage() { return headless.stage(); }
};

const std::string viewerPath = "mbk/myLoader/content";
const std::vector<std::string> textbook{"click button_4", "tick 2", "settle", "tick 43", "settle", "tick 1"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::vector<std::string>> screens{
    {"tick 30"},
    {"click button_1", "tick 45", "click summary/button_22", "click summary/button_22",
     "click summary/button_22"},
    {"click button_2", "tick 45", "click quiz/button_22", "click quiz/button_22", "click quiz/button_22",
     "click quiz/button_22", "click quiz/button_22", "click quiz/button_22", "click quiz/button_22",
     "click quiz/button_22", "click quiz/button_22", "click quiz/button_22", "click quiz/button_22",
     "click quiz/button_22", "click quiz/button_22", "click quiz/qc4_45/q1b"},
    with(textbook, {"click " + viewerPath + "/zoomin", "click " + viewerPath + "/zoomin",
                    "click " + viewerPath + "/zoomin", "click " + viewerPath + "/zoomin",
                    "click " + viewerPath + "/zoomin", "click " + viewerPath + "/zoomin", "settle", "tick 1",
                    "settle"}),
    with(textbook, {"set " + viewerPath + " transitionType Blinds", "click " + viewerPath + "/next_btn",
                    "settle", "tick 3"}),
};

// The main thread's own time, in ms: what a frame costs it, whatever else the host runs.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2) return *mid;
    return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

// Two figures timed in alternating iterations of one loop, so that both see the same
// caches, the same host load and the same number of iterations; which one goes first
// alternates too. Each repetition reports the median of either and their ratio, and
// the ratio is judged per repetition.
class Pair {
public:
    template <typename A, typename B>
    void time(A&& a, B&& b) {
        if (a_.size() % 2 == 0) {
            a_.push_back(a());
            b_.push_back(b());
        } else {
            b_.push_back(b());
            a_.push_back(a());
        }
    }
    void report(benchmark::State& state, const char* a, const char* b) const {
        const double ma = median(a_), mb = median(b_);
        state.counters[a] = ma;
        state.counters[b] = mb;
        state.counters["ratio"] = mb > 0 ? ma / mb : 0;
    }

private:
    std::vector<double> a_, b_;
};

// Milliseconds of `clock` that `step` takes.
template <typename Clock, typename Step>
double timed(Clock clock, Step&& step) {
    const double t0 = clock();
    step();
    return clock() - t0;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A whole frame of a screen (0 home, 1 summary page, 2 quiz mid-answer, 3 textbook
// at the largest zoom, 4 textbook during an effect), rasters cached as on screen, and
// its trip to the screen (one copy of the frame), against its floor drawn in the
// same loop: its pictures, pages and shapes already rasterised at their shown size,
// the same glyph runs, and one copy of the frame (see Floor.h).
void ScreenFrameFloor(benchmark::State& state) {
    Screen s(screens[std::size_t(state.range(0))]);
    auto& r = s.headless.session.renderer();
    r.resize(int(state.range(1)), int(state.range(2)));
    std::vector<unsigned char> screen(std::size_t(r.stride()) * std::size_t(r.height()));
    app::RecordingDiagnostics diagnostics;
    render::Artwork art(LESSON_SOURCE_DIR "/assets/art", diagnostics);
    render::GlyphFaces faces(diagnostics);
    bench::Floor floor(s.stage(), int(state.range(1)), int(state.range(2)), art, faces);
    const auto frame = [&] {
        return timed(threadMs, [&] {
            r.render(s.stage());
            std::memcpy(screen.data(), r.pixels(), screen.size());
            benchmark::ClobberMemory();
        });
    };
    const auto bare = [&] {
        return timed(threadMs, [&] {
            floor.draw();
            benchmark::ClobberMemory();
        });
    };
    // Rasters made, glyphs cached and both buffers touched before anything counts.
    for (int i = 0; i < 3; ++i) {
        frame();
        bare();
    }
    Pair pair;
    for (auto _ : state) pair.time(frame, bare);
    pair.report(state, "frame_ms", "floor_ms");
    state.counters["items"] = double(floor.items());
}
BENCHMARK(ScreenFrameFloor)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1920}, {1080}})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {3840}, {2160}})
    ->Unit(benchmark::kMillisecond);

// From the click on the textbook button to its first page and tiles drawn.
void EnterTextbook(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Screen s({"tick 1"});
        auto& r = s.headless.session.renderer();
        r.resize(1920, 1080);
        s.headless.session.present(app::Session::Redraw::Whole);
        state.ResumeTiming();
        s.run("click button_4");
        s.run("tick 1");
        s.run("settle");  // the module
        s.run("tick 1");
        s.run("settle");  // the first page and the thumbnails
        s.run("tick 1");
        s.headless.session.present();
    }
}
BENCHMARK(EnterTextbook)->Unit(benchmark::kMillisecond)->Iterations(20);

// The viewer over 9 pages and over 900 (the same nine named a hundred times), the two
// in alternating iterations of one loop: from the click on the textbook button to its
// first page and tiles drawn, and one tick and its frame at rest. Only what is shown
// should cost, so each is judged as the ratio of the 900 to the 9.
#if defined(LESSON_LONG_LIST_DIR)
const char* pagesDir(std::int64_t pages) { return pages > 9 ? LESSON_LONG_LIST_DIR : LESSON_APPLICATION_DIR; }

// Wall time: the module and the pages are read on workers.
double enterTextbook(std::int64_t pages) {
    Screen s({"tick 1"}, pagesDir(pages));
    auto& r = s.headless.session.renderer();
    r.resize(1920, 1080);
    s.headless.session.present(app::Session::Redraw::Whole);
    return timed(wallMs, [&] {
        s.run("click button_4");
        s.run("tick 1");
        s.run("settle");  // the module
        s.run("tick 1");
        s.run("settle");  // the first page and the thumbnails
        s.run("tick 1");
        s.headless.session.present();
    });
}

void EnterTextbookPages(benchmark::State& state) {
    Pair pair;
    for (auto _ : state) pair.time([] { return enterTextbook(900); }, [] { return enterTextbook(9); });
    pair.report(state, "many_ms", "few_ms");
}
BENCHMARK(EnterTextbookPages)->Unit(benchmark::kMillisecond)->Iterations(10);

void TextbookTick(benchmark::State& state) {
    Screen many(textbook, pagesDir(900)), few(textbook, pagesDir(9));
    for (Screen* s : {&many, &few}) {
        auto& session = s->headless.session;
        session.renderer().resize(1920, 1080);
        (void)session.present(app::Session::Redraw::Whole);
        s->run("tick 48");
        (void)session.present();
    }
    const auto tick = [](Screen& s) {
        return timed(threadMs, [&] {
            s.headless.session.advance();
            (void)s.headless.session.present();
        });
    };
    Pair pair;
    for (auto _ : state) pair.time([&] { return tick(many); }, [&] { return tick(few); });
    pair.report(state, "many_ms", "few_ms");
}
BENCHMARK(TextbookTick)->Unit(benchmark::kMillisecond);
#endif

// Entering a section from the home screen, as the window shows it: every frame from
// the click through the opening (the textbook's module and pages delivered as they
// complete, between ticks), each a host step and a present of what changed. The
// slowest frame and the slowest of the opening alone, in the main thread's time.
void SectionEntry(benchmark::State& state) {
    const char* buttons[] = {"button_1", "button_2", "button_3", "button_4"};
    const std::string button = buttons[state.range(0)];
    double worst = 0, worstOpening = 0, worstWall = 0, worstOpeningWall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Screen s({"tick 2"});
        auto& session = s.headless.session;
        session.renderer().resize(int(state.range(1)), int(state.range(2)));
        (void)session.present(app::Session::Redraw::Whole);
        state.ResumeTiming();
        // A frame's cost on the main thread, and on the wall clock, which also holds the
        // time the main thread waits for workers drawing parts of the frame.
        const auto frame = [&](auto&& step, bool opening) {
            const double t0 = threadMs(), w0 = wallMs();
            step();
            (void)session.present();
            const double ms = threadMs() - t0, wall = wallMs() - w0;
            worst = std::max(worst, ms);
            worstWall = std::max(worstWall, wall);
            if (opening) {
                worstOpening = std::max(worstOpening, ms);
                worstOpeningWall = std::max(worstOpeningWall, wall);
            }
        };
        frame([&] { s.run("click " + button); }, false);
        for (int i = 0; i < 45; ++i) {
            // The module and the pages complete on workers between ticks, as in the window.
            if (i == 2 || i == 4) session.work().waitUntilCompleted(std::chrono::seconds(10));
            frame([&] { session.advance(); }, i > 4);
        }
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["worst_opening_frame_ms"] = worstOpening;
    state.counters["worst_frame_wall_ms"] = worstWall;
    state.counters["worst_opening_frame_wall_ms"] = worstOpeningWall;
}
BENCHMARK(SectionEntry)
    ->ArgsProduct({{0, 1, 2, 3}, {1920}, {1080}})
    ->ArgsProduct({{0, 1, 2, 3}, {3840}, {2160}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A page step while its effect runs: the slowest frame, from the one that takes the
// decoded page to the end of its effect, over every effect in turn.
void PageStepFrames(benchmark::State& state) {
    Screen s(textbook);
    auto& r = s.headless.session.renderer();
    r.resize(1920, 1080);
    s.headless.session.present(app::Session::Redraw::Whole);
    auto& work = s.headless.session.work();
    double worst = 0;
    std::size_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string effect(viewer::effectNames[step++ % viewer::effectNames.size()]);
        if (auto done = s.runner.run("set " + std::string(viewerPath) + " transitionType " + effect); !done)
            throw std::runtime_error(done.error());
        if (auto done = s.runner.run("click " + std::string(viewerPath) + "/next_btn"); !done)
            throw std::runtime_error(done.error());
        // The page is decoded on a worker meanwhile, as in the window between two ticks.
        work.waitUntilCompleted(std::chrono::seconds(10));
        state.ResumeTiming();
        // The main thread's time, as every frame here: a busy host stretches the wall clock.
        for (int i = 0; i < viewer::effectTicks + 2; ++i)
            worst = std::max(worst, timed(threadMs, [&] {
                                 s.headless.session.advance();
                                 s.headless.session.present();
                             }));
    }
    state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(PageStepFrames)->Unit(benchmark::kMillisecond)->Iterations(30);

// The reading view at 1920x1080 (or another size), the front end telling the stage its
// pixels as a window does.
Screen& readingScreen(Screen& s, int width = 1920, int height = 1080) {
    auto& session = s.headless.session;
    session.renderer().resize(width, height);
    s.stage().setPixelScale(session.renderer().scale());
    session.present(app::Session::Redraw::Whole);
    return s;
}

void run(Screen& s, const std::string& command) { s.run(command); }

// From the click on its control to its first frame on screen, the page's raster
// kept from an earlier opening (or made while the viewer showed the page).
void openReading(benchmark::State& state, int width, int height) {
    Screen s(textbook);
    readingScreen(s, width, height);
    run(s, "click " + std::string(viewerPath) + "/read_btn");
    run(s, "settle");
    run(s, "key Escape");
    s.headless.session.present();
    for (auto _ : state) {
        run(s, "click " + std::string(viewerPath) + "/read_btn");
        s.headless.session.present();
        state.PauseTiming();
        run(s, "key Escape");
        s.headless.session.present();
        state.ResumeTiming();
    }
}
void OpenReadingView(benchmark::State& state) { openReading(state, 1920, 1080); }
BENCHMARK(OpenReadingView)->Unit(benchmark::kMillisecond)->Iterations(20);
// At 4K the first frame replays the page's drawing over 2880x1980 pixels on the main thread.
void OpenReadingView4K(benchmark::State& state) { openReading(state, 3840, 2160); }
BENCHMARK(OpenReadingView4K)->Unit(benchmark::kMillisecond)->Iterations(10);

// The worst case: the view opened at once on a page the viewer has just turned to,
// before its raster was made; until the sharp page is on screen.
void OpenReadingViewFresh(benchmark::State& state) {
    Screen s(textbook);
    readingScreen(s);
    for (auto _ : state) {
        state.PauseTiming();
        run(s, "click " + std::string(viewerPath) + "/next_btn");
        run(s, "settle");
        run(s, "tick 1");
        s.headless.session.present();
        state.ResumeTiming();
        run(s, "click " + std::string(viewerPath) + "/read_btn");
        run(s, "settle");
        run(s, "tick 1");
        s.headless.session.present();
        state.PauseTiming();
        run(s, "key Escape");
        s.headless.session.present();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenReadingViewFresh)->Unit(benchmark::kMillisecond)->Iterations(9);

// One frame of scrolling: a wheel notch, and only what it damaged redrawn and sent;
// the share of the screen redrawn comes with it.
void scrollReading(benchmark::State& state, int width, int height) {
    Screen s(textbook);
    readingScreen(s, width, height);
    run(s, "click " + std::string(viewerPath) + "/read_btn");
    run(s, "settle");
    run(s, "tick 1");
    s.headless.session.present();
    double pixels = 0, frames = 0;
    int direction = -1, notches = 0;
    for (auto _ : state) {
        // Down the page and back up, a notch a frame.
        if (++notches > 9) {
            notches = 0;
            direction = -direction;
        }
        s.stage().wheel({512, 400}, direction);
        for (const auto& r : s.headless.session.present()) pixels += double(r.w) * r.h;
        ++frames;
    }
    state.counters["redrawn_share"] = frames ? pixels / frames / (double(width) * height) : 0;
}
void ScrollReadingView(benchmark::State& state) { scrollReading(state, 1920, 1080); }
// Whole round trips down and up (20 notches), however long a frame takes.
BENCHMARK(ScrollReadingView)->Unit(benchmark::kMillisecond)->Iterations(400);
// The main thread's time of a scroll frame in a 4K window: under a tick.
void ScrollReadingView4K(benchmark::State& state) { scrollReading(state, 3840, 2160); }
BENCHMARK(ScrollReadingView4K)->Unit(benchmark::kMillisecond)->Iterations(400);

// Every text block of the lesson's definitions laid out from scratch.
void LayOutEveryText(benchmark::State& state) {
    auto& faces = text::FaceRegistry::global();
    faces.setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    stage::Library lib;
    auto files = defs::definitionFilesIn(LESSON_SOURCE_DIR "/assets/clips");
    files.push_back(LESSON_SOURCE_DIR "/assets/viewer/viewer.xml");
    defs::loadDefinitions(files, lib, stage::stderrDiagnostics());
    std::vector<const text::TextBlockDef*> blocks;
    for (const auto& name : lib.classNames()) {
        std::vector<stage::Placement> all;
        if (auto c = lib.clip(name)) all = c->placements;
        if (auto b = lib.button(name)) all.insert(all.end(), b->placements.begin(), b->placements.end());
        for (const auto& p : all)
            if (const auto* t = dynamic_cast<const text::TextBlockSymbol*>(p.symbol.get())) {
                blocks.push_back(&t->definition());
                for (const auto& para : t->definition().paragraphs)
                    for (const auto& run : para.runs) {
                        const std::string key = text::faceKey(run.format.family, run.format.weight);
                        faces.registerFaces(std::span(&key, 1));
                    }
            }
    }
    for (auto _ : state)
        for (const auto* b : blocks) benchmark::DoNotOptimize(text::layOutBlock(*b, b->paragraphs, faces));
    state.counters["blocks"] = double(blocks.size());
}
BENCHMARK(LayOutEveryText)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
