// Long random sessions as a child plays them: taps anywhere, fast, drags out of the
// window, the wheel, pinches, keys, every section entered and left, and after every step the rules of the
// lesson checked on the whole tree.
//
// LESSON_RANDOM_STEPS (default 1500) and LESSON_RANDOM_SEED (default 1) set the run;
// the README names the long one. LESSON_ROUND_TRIPS (default 20) sets the long-session
// check's round trips through every section (memory is judged from 200 on),
// LESSON_APPLICATION_DIR where the module and pages are read.

#include <gtest/gtest.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "app/Automation.h"
#include "app/Headless.h"
#include "app/Sections.h"
#include "quiz/Behaviours.h"
#include "stage/Button.h"
#include "stage/Clip.h"
#include "stage/Focus.h"
#include "text/TextBlock.h"

namespace {

using stage::KeyId;

long fromEnv(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Where the module and pages are; a long run may take a copy of its own, so that a
// rebuild under way cannot change them.
std::string applicationDir() {
    const char* v = std::getenv("LESSON_APPLICATION_DIR");
    return v && *v ? v : LESSON_APPLICATION_DIR;
}

template <class T>
const T* childOf(const stage::DisplayObject& n, std::string_view name) {
    return dynamic_cast<const T*>(n.child(name));
}

// Every rule that must hold between steps; each broken one is one line.
class Invariants {
public:
    Invariants(const stage::Stage& stage, bool pointerHeld) : held_(pointerHeld) {
        const stage::Clip& root = *stage.root();
        if (!root.isPlaying() && !restingFrames().count(root.currentFrame()))
            fail("the root rests on frame " + std::to_string(root.currentFrame()));
        walk(root, "root");
        if (viewers_ > 1) fail(std::to_string(viewers_) + " viewers at once");
    }
    const std::vector<std::string>& faults() const { return faults_; }

    static std::set<int> restingFrames() {
        std::set<int> out;
        for (const auto& s : app::lessonSections()) out.insert(s.resting);
        return out;
    }
    static constexpr std::array<double, 10> levels{1.3, 1.8, 2.3, 2.8, 3.3, 3.8, 4.3, 4.8, 5.3, 5.8};

private:
    void fail(const std::string& what) { faults_.push_back(what); }

    static const shell::PagerLayout* pagerOf(const std::string& cls) {
        for (const auto& s : app::lessonSections())
            if (s.pager && s.pager->clip == cls) return &*s.pager;
        return nullptr;
    }

    void walk(const stage::DisplayObject& n, const std::string& path) {
        const std::string& cls = n.className();
        if (const auto* clip = dynamic_cast<const stage::Clip*>(&n)) {
            if (std::find(quiz::gapFillClasses.begin(), quiz::gapFillClasses.end(), cls) !=
                quiz::gapFillClasses.end())
                gapFill(*clip, path);
            else if (cls == quiz::trueWidgetClass || cls == quiz::falseWidgetClass)
                widget(*clip, path);
            else if (const shell::PagerLayout* pager = pagerOf(cls);
                     pager && !clip->isPlaying() && clip->currentFrame() < pager->firstPage)
                fail(path + ": the pager stopped on its lead-in frame " +
                     std::to_string(clip->currentFrame()));
        }
        if (n.name() == "imageHolder") holder(n, path);
        for (const auto& c : n.children())
            walk(*c, path + "/" + (c->name().empty() ? c->className() : c->name()));
    }

    void gapFill(const stage::Clip& item, const std::string& path) {
        const auto field = item.fields().find("aa");
        const double aa = field == item.fields().end() ? -1 : std::get<double>(field->second);
        const auto* t2 = item.child("t2");
        const auto* t3 = item.child("t3");
        const auto* yyy = item.child("yyy");
        const auto* txt = childOf<text::TextBlock>(item, "txt");
        if (!t2 || !t3 || !yyy || !txt) return fail(path + ": a gap-fill item without its parts");
        const bool tried2 = t2->alpha() == 0.5, tried3 = t3->alpha() == 0.5;
        if ((!tried2 && t2->alpha() != 1) || (!tried3 && t3->alpha() != 1))
            return fail(path + ": an option at opacity other than 1 or 0.5");
        auto away = [&](const char* name) {
            const auto* b = item.child(name);
            return !b || b->transform().x == -800;
        };
        const bool a = away("q1a"), b = away("q1b"), c = away("q1c");
        const std::string message = txt->text();
        const char* state = nullptr;
        bool ok = false;
        if (aa == 2) {
            state = "solved";
            ok = tried2 && tried3 && a && b && c && yyy->alpha() == 1 && message == quiz::solvedMessage;
        } else if (aa != 0) {
            state = "aa neither 0 nor 2";
        } else if (tried2 && tried3) {
            state = "revealed";
            ok = a && yyy->alpha() == 1 && message == quiz::revealedMessage;
        } else if (tried2 || tried3) {
            state = tried2 ? "t2 tried" : "t3 tried";
            ok = !a && (tried2 ? b && !c : c && !b) && yyy->alpha() == 0 && message == quiz::tryAgainMessage;
        } else {
            state = "unanswered";
            ok = !a && !b && !c && yyy->alpha() == 0 && message.find_first_not_of(' ') == std::string::npos;
        }
        if (!ok) fail(path + ": a gap-fill item that matches no state (nearest: " + state + ")");
    }

    void widget(const stage::Clip& w, const std::string& path) {
        const int f = w.currentFrame();
        if (f < 1 || f > 3) return fail(path + ": a true/false widget on frame " + std::to_string(f));
        if (f == 1) return;
        for (const auto& c : w.children())
            if (const auto* b = dynamic_cast<const stage::Button*>(c.get()); b && b->isLive())
                fail(path + ": a live button on an answered widget (frame " + std::to_string(f) + ")");
    }

    void holder(const stage::DisplayObject& h, const std::string& path) {
        ++viewers_;
        const auto& t = h.transform();
        if (t.scaleX != t.scaleY) fail(path + ": the two scales differ");
        if (std::none_of(levels.begin(), levels.end(),
                         [&](double l) { return std::abs(l - t.scaleX) < 1e-9; }))
            fail(path + ": scale " + std::to_string(t.scaleX) + " is not one of the ten levels");
        if (!held_ && (t.x < 100 || t.x > 700 || t.y < 100 || t.y > 600))
            fail(path + ": the holder at " + std::to_string(t.x) + ", " + std::to_string(t.y) +
                 " outside its limits with no drag under way");
    }

    bool held_;
    int viewers_ = 0;
    std::vector<std::string> faults_;
};

// Drives one headless lesson with seeded random steps.
class RandomDriver {
public:
    explicit RandomDriver(std::uint64_t seed) : rng_(seed) {}
    bool start() {
        h_ = std::make_unique<app::HeadlessSession>(app::HeadlessOptions{LESSON_SOURCE_DIR "/assets"});
        h_->session.setApplicationDir(applicationDir());
        return h_->session.start();
    }
    app::HeadlessSession& session() { return *h_; }
    int quits() const { return quits_; }
    std::set<int>& sectionsSeen() { return seen_; }

    void step() {
        auto& st = h_->stage();
        const int kind = pick(100);
        std::ostringstream what;
        if (kind < 30) {
            // A live control, sometimes clicked twice in quick succession.
            if (const auto target = liveControl()) {
                const int times = pick(4) == 0 ? 2 : 1;
                what << "click " << target->x << " " << target->y << " x" << times;
                for (int i = 0; i < times && !quit(); ++i) app::clickAt(st, *target);
            }
        } else if (kind < 45) {
            const stage::Point p = anywhere();
            what << "tap " << p.x << " " << p.y;
            st.pointerDown(p);
            held_ = true;
            if (!quit()) st.pointerUp(p);
            held_ = false;
        } else if (kind < 60) {
            // A drag from a control or anywhere, wandering off the stage and back, released anywhere.
            stage::Point p = liveControl().value_or(anywhere());
            what << "drag from " << p.x << " " << p.y;
            st.pointerDown(p);
            held_ = true;
            for (int i = pick(12); i > 0 && !quit(); --i) {
                p = {p.x + normal(120), p.y + normal(120)};
                st.pointerMove(p);
                if (pick(3) == 0) tick(1);
                check();
            }
            if (!quit()) st.pointerUp(pick(3) == 0 ? anywhere() : p);
            held_ = false;
        } else if (kind < 66) {
            const stage::Point p = anywhere();
            what << "move " << p.x << " " << p.y;
            st.pointerMove(p);
        } else if (kind < 70) {
            const stage::Point p = liveControl().value_or(anywhere());
            const int notches = pick(7) - 3;
            what << "wheel " << p.x << " " << p.y << " " << notches;
            st.wheel(p, notches);
        } else if (kind < 74) {
            pinch(what);
        } else if (kind < 78) {
            // Any key but Escape, which is the window's own; with Shift now and then.
            const KeyId keys[] = {KeyId::Tab,   KeyId::Enter,  KeyId::Space,  KeyId::Left,     KeyId::Right,
                                  KeyId::Up,    KeyId::Down,   KeyId::PageUp, KeyId::PageDown, KeyId::Plus,
                                  KeyId::Minus, KeyId::Digit0, KeyId::Digit1, KeyId::Digit2,   KeyId::Digit3};
            const stage::KeyPress key{keys[pick(int(std::size(keys)))], pick(4) == 0};
            what << "key " << (key.shift ? "Shift+" : "") << stage::toString(key.key);
            st.keyDown(key);
        } else if (kind < 92) {
            const int n = 1 + pick(pick(5) == 0 ? 60 : 6);
            what << "tick " << n;
            tick(n);
        } else {
            what << "settle";
            h_->session.settle(std::chrono::seconds(10));
        }
        step_ = what.str();
        if (quit()) restart();
        seen_.insert(h_->stage().root()->currentFrame());
        check();
    }

    const std::vector<std::string>& faults() const { return faults_; }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double normal(double sd) { return std::normal_distribution<double>(0, sd)(rng_); }
    // Mostly on the stage, sometimes well outside it (outside the window too).
    stage::Point anywhere() {
        const double m = pick(5) == 0 ? 400 : 0;
        std::uniform_real_distribution<double> x(-m, 1024 + m), y(-m, 768 + m);
        return {x(rng_), y(rng_)};
    }
    std::optional<stage::Point> liveControl() {
        std::vector<stage::Point> at;
        collect(*h_->stage().root(), at);
        if (at.empty()) return std::nullopt;
        return at[std::size_t(pick(int(at.size())))];
    }
    void collect(const stage::DisplayObject& n, std::vector<stage::Point>& at) {
        // Exit ends the session; taken now and then, it would otherwise be one click in six at home.
        if (n.name() == "ext" && pick(10) != 0) return;
        if (const auto* b = dynamic_cast<const stage::Button*>(&n); b && b->isLive())
            if (auto p = app::pointAt(n); p && p->x >= 0 && p->y >= 0 && p->x <= 1024 && p->y <= 768)
                at.push_back(*p);
        for (const auto& c : n.children()) collect(*c, at);
    }
    // Two fingers down near each other (often on the textbook's page), spread or
    // pinched with ticks between, lifted in either order; a third finger now and then.
    void pinch(std::ostringstream& what) {
        auto& st = h_->stage();
        const stage::Point c = pick(2) == 0 ? stage::Point{400, 480} : anywhere();
        const double gap = 20 + pick(150), spread = normal(60);
        stage::Point a{c.x - gap / 2, c.y}, b{c.x + gap / 2, c.y};
        what << "pinch at " << c.x << " " << c.y << " by " << spread;
        held_ = true;
        st.touch(1, stage::TouchPhase::Down, a);
        if (!quit()) st.touch(2, stage::TouchPhase::Down, b);
        if (pick(6) == 0 && !quit()) st.touch(3, stage::TouchPhase::Down, anywhere());
        for (int i = 1 + pick(6); i > 0 && !quit(); --i) {
            a = {a.x - spread / 4, a.y + normal(5)};
            b = {b.x + spread / 4, b.y + normal(5)};
            st.touch(1, stage::TouchPhase::Move, a);
            if (!quit()) st.touch(2, stage::TouchPhase::Move, b);
            if (pick(2) == 0) tick(1);
            check();
        }
        const bool firstUp = pick(2) == 0;
        if (!quit()) st.touch(firstUp ? 1 : 2, stage::TouchPhase::Up, firstUp ? a : b);
        if (!quit()) st.touch(firstUp ? 2 : 1, stage::TouchPhase::Up, firstUp ? b : a);
        if (!quit()) st.touch(3, stage::TouchPhase::Up, c);
        held_ = false;
    }
    void tick(int n) {
        for (int i = 0; i < n && !quit(); ++i) h_->session.advance();
    }
    bool quit() const { return h_->platform.quit().has_value(); }
    // The exit button was found: start again, as a pupil would.
    void restart() {
        ++quits_;
        for (const auto& l : h_->diagnostics.lines()) faults_.push_back("told: " + l);
        ASSERT_TRUE(start());
    }
    void check() {
        const Invariants now(h_->stage(), held_);
        for (const auto& f : now.faults()) faults_.push_back(f + " (after " + step_ + ")");
    }

    std::mt19937_64 rng_;
    std::unique_ptr<app::HeadlessSession> h_;
    int quits_ = 0;
    bool held_ = false;
    std::string step_ = "start";
    std::set<int> seen_;
    std::vector<std::string> faults_;
};

}  // namespace

TEST(RandomSession, EveryStepKeepsTheLessonsRules) {
    const long steps = fromEnv("LESSON_RANDOM_STEPS", 1500);
    const auto seed = std::uint64_t(fromEnv("LESSON_RANDOM_SEED", 1));
    RandomDriver d(seed);
    ASSERT_TRUE(d.start());
    for (long i = 0; i < steps; ++i) {
        d.step();
        ASSERT_TRUE(d.faults().empty()) << "seed " << seed << ", step " << i << ": " << d.faults().front();
    }
    // Every section was entered.
    for (int frame : {1, 3, 5, 7, 41}) EXPECT_TRUE(d.sectionsSeen().count(frame)) << frame;
    EXPECT_TRUE(d.session().diagnostics.lines().empty())
        << ::testing::PrintToString(d.session().diagnostics.lines());
    std::printf("random session: %ld steps, seed %llu, %d exits\n", steps,
                static_cast<unsigned long long>(seed), d.quits());
}

namespace {

// AddressSanitizer holds freed memory back for a while, so resident memory says nothing
// there; LeakSanitizer checks for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool residentMeaningful = false;
#else
constexpr bool residentMeaningful = true;
#endif
#else
constexpr bool residentMeaningful = true;
#endif

// The process's resident memory: its working set on Windows.
long residentKb() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return long(counters.WorkingSetSize / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

}  // namespace

// A page's raster, once freed, goes back to the system in every session, however large
// the blocks freed before it: left to glibc, the first 5.5 MB raster freed would keep every
// later one in the heap, where the holes they leave stay resident.
TEST(LongSession, ARasterFreedAfterALargerOneLeavesNothingInTheHeap) {
#if defined(__GLIBC__)
    if (!residentMeaningful) GTEST_SKIP() << "the sanitizer's allocator keeps the heap";
    app::HeadlessSession h({LESSON_SOURCE_DIR "/assets"});
    void* volatile larger = std::malloc(std::size_t(6) << 20);
    std::free(larger);
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* volatile raster = std::malloc(std::size_t(2) << 20);
    const std::size_t mapped = mallinfo2().hblkhd - mappedBefore;
    std::free(raster);
    EXPECT_GE(mapped, std::size_t(2) << 20) << "a 2 MB raster was carved out of the heap";
#else
    GTEST_SKIP() << "glibc's heap only";
#endif
}

// Round trips through every section, the textbook (a fresh module and its pages each
// time) included: resident memory stays flat once warmed up.
TEST(LongSession, RoundTripsThroughEverySectionKeepMemoryFlat) {
    const long trips = fromEnv("LESSON_ROUND_TRIPS", 20);
    app::HeadlessSession h({LESSON_SOURCE_DIR "/assets"});
    h.session.setApplicationDir(applicationDir());
    ASSERT_TRUE(h.session.start());
    auto& st = h.stage();
    h.session.renderer().resize(1024, 768);
    auto run = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) h.session.advance();
    };
    auto click = [&](const char* path) {
        auto n = app::findPath(st, path);
        ASSERT_TRUE(n) << n.error();
        app::clickAt(st, *app::pointAt(**n));
    };
    int entered = 0;
    auto roundTrip = [&] {
        for (const char* b : {"button_1", "button_2", "button_3", "button_4"}) {
            click(b);
            run(42);
            ++entered;
        }
        ASSERT_TRUE(h.session.settle(std::chrono::seconds(10)));
        run(2);
        h.session.renderer().render(st);
        ASSERT_EQ(st.root()->currentFrame(), 41);
        click("ret");
        run(2);
        ASSERT_EQ(st.root()->currentFrame(), 1);
    };
    // Warm-up: caches fill (rasters, glyphs, the allocator's pools) until five trips
    // more change resident memory by under 256 kB, or 60 trips have passed.
    long before = residentKb();
    for (int warm = 0; warm < 60; warm += 5) {
        for (int i = 0; i < 5; ++i) roundTrip();
        const long now = residentKb();
        const bool settled = std::abs(now - before) < 256;
        before = now;
        if (settled) break;
    }
    for (long trip = 0; trip < trips; ++trip) roundTrip();
    const long after = residentKb();
    std::printf(
        "long session: %ld round trips, %d sections entered, resident %.1f MB after warm-up, %.1f MB at the "
        "end\n",
        trips, entered, before / 1024.0, after / 1024.0);
    // A short run tells memory only: caches (bounded) may still be filling in steps of
    // megabytes, which only a long run averages out.
    if (residentMeaningful && trips >= 200) {
        EXPECT_LT(after - before, 2048)
            << "resident memory grew from " << before << " kB to " << after << " kB";
    }
    EXPECT_TRUE(h.diagnostics.lines().empty()) << ::testing::PrintToString(h.diagnostics.lines());
}

// What the artwork keeps after a screen is left and its opening has come to rest is what
// the screen shows, no more: a renderer of its own drawing the same stage once holds the
// same, and home, which keeps the sizes its loop passes through, holds on a return what it
// held on the first visit. Before, a screen left kept its pictures for good.
TEST(HeldRasters, AScreenLeftKeepsNoneOfItsRasters) {
    app::HeadlessSession h({LESSON_SOURCE_DIR "/assets"});
    h.session.setApplicationDir(applicationDir());
    ASSERT_TRUE(h.session.start());
    auto& st = h.stage();
    auto& renderer = h.session.renderer();
    const auto sections = app::lessonSections();
    const auto controlFor = [&](std::size_t from, std::size_t to) {
        const auto& s = sections[to];
        return to > from ? std::string(s.forward)
                         : std::string(s.item->clip) + "/" + std::string(s.item->button);
    };
    for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const int width = size.first, height = size.second;
        renderer.resize(width, height);
        EXPECT_EQ(renderer.rasterBytes(), 0u) << "the rasters of another size were kept";
        // What a renderer of its own holds after drawing the stage as it stands.
        const auto shown = [&] {
            render::Renderer fresh(LESSON_SOURCE_DIR "/assets/art", shell::designWidth, shell::designHeight,
                                   h.session.diagnostics());
            fresh.resize(width, height);
            // A shape is kept from its second frame on.
            fresh.render(st);
            fresh.render(st);
            return std::pair{fresh.rasterBytes(), fresh.shapeBytes()};
        };
        std::size_t at = 0, home = 0;
        // Home, the instructions, the summary, the questions, the instructions again, home.
        for (const std::size_t next : {0u, 3u, 1u, 2u, 3u, 0u}) {
            SCOPED_TRACE(std::string(sections[next].name) + " at " + std::to_string(width) + "x" +
                         std::to_string(height));
            if (next != at) {
                auto control = app::findPath(st, controlFor(at, next));
                ASSERT_TRUE(control) << control.error();
                app::clickAt(st, *app::pointAt(**control));
                at = next;
                // The screen left lets go before the next one's pictures are made.
                h.session.advance();
                h.session.present();
                const auto entering = shown().first;
                EXPECT_LE(renderer.rasterBytes(), entering + entering / 50) << "on entering";
            }
            for (int i = 0; i < int(app::Session::openingTicks) + 12; ++i) {
                h.session.advance();
                h.session.present();
            }
            ASSERT_EQ(st.root()->currentFrame(), sections[at].resting);
            const auto [own, shapes] = shown();
            EXPECT_LE(own, renderer.rasterLimit()) << "the screen's own pictures pass the bound";
            EXPECT_LE(renderer.shapeBytes(), shapes + shapes / 50) << "shapes of another screen were kept";
            if (at != 0) {
                EXPECT_LE(renderer.rasterBytes(), own + own / 50);
            } else if (home == 0) {
                home = renderer.rasterBytes();
            } else {
                EXPECT_LE(renderer.rasterBytes(), home + home / 50);
            }
            // What is on show stays through a release: dropped, it would be drawn again at once.
            render::Renderer fresh(LESSON_SOURCE_DIR "/assets/art", shell::designWidth, shell::designHeight,
                                   h.session.diagnostics());
            fresh.resize(width, height);
            fresh.render(st);
            fresh.release(st);
            EXPECT_GE(fresh.rasterBytes() + own / 50, own) << "a release dropped what is on show";
        }
    }
}
