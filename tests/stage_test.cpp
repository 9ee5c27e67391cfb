/*
 * Builds small display trees in memory, drives them through ticks, jumps, pointer events, drawing
 * and damage queries, and checks what the stage does in return. Most tests register clip and
 * button classes in a Library, start a Stage on a root class, and compare frames, serials, button
 * states or a log that frame actions and handlers append to. Classes are registered before the
 * start that instantiates them, while actions may be set later and still run on the next arrival.
 * The last tests run a WorkQueue with real threads: results of submitted jobs take effect only in
 * deliver(), so they wait for completion first.
 */
#include "stage/Stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stage/ContentLoader.h"
#include "stage/Picture.h"
#include "stage/WorkQueue.h"

namespace stage {

// Readable failures for the enums the tests compare.
void PrintTo(ButtonState s, std::ostream* os) { *os << toString(s); }
// These overloads stand in namespace stage itself, not in the unnamed namespace below. GoogleTest
// finds PrintTo by argument-dependent lookup, which searches the enum's own namespace and skips
// members of an unnamed namespace nested in it.
void PrintTo(ButtonEvent e, std::ostream* os) { *os << toString(e); }
void PrintTo(Cursor c, std::ostream* os) { *os << (c == Cursor::Hand ? "hand" : "arrow"); }

namespace {

// ---------------------------------------------------------------------------
// A small library for each test: clip classes made from placements, a counted
// symbol whose instances carry a serial, and buttons made of plain boxes.

// Counts instantiations and live instances, so a test can tell a kept instance
// from a fresh one and see that discarded ones are really gone.
class CountingSymbol : public Symbol {
public:
    class Probe : public DisplayObject {
    public:
        // `alive` is a reference into the symbol that made the probe, and the destructor writes
        // through it, so the symbol has to outlive its instances.
        Probe(Stage& stage, int serial, int& alive)
            : DisplayObject(stage, "probe"), serial(serial), alive_(alive) {
            ++alive_;
        }
        ~Probe() override { --alive_; }
        const char* kindName() const override { return "picture"; }
        std::optional<Rect> contentBounds() const override { return Rect::fromSize(0, 0, 10, 10); }
        const int serial;

    private:
        int& alive_;
    };

    // The counter is raised before use, so serials start at 1 and 0 stays free for tests to mean
    // "no instance". A second creation gets 2 even when the first instance is already gone.
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override {
        return std::make_unique<Probe>(stage, ++made_, alive_);
    }
    int made() const { return made_; }
    int alive() const { return alive_; }

private:
    // Mutable because instantiate() is const while this symbol still has to count. `made_` only
    // grows; `alive_` falls again as probes are destroyed, so made 3 and alive 1 means two were
    // discarded.
    mutable int made_ = 0;
    mutable int alive_ = 0;
};

// `first` and `last` are frames counted from 1, both inside the range. The button states are left
// at their default; callers that want a content in certain states only set `states` on the result.
Placement place(std::string name, std::shared_ptr<const Symbol> symbol, int first, int last,
                Transform initial = {}) {
    Placement p;
    p.name = std::move(name);
    p.symbol = std::move(symbol);
    p.first = first;
    p.last = last;
    p.initial = initial;
    return p;
}

Transform at(double x, double y) {
    Transform t;
    t.x = x;
    t.y = y;
    return t;
}

std::shared_ptr<const Symbol> box(Rect r) {
    auto def = std::make_shared<PictureDef>();
    def->box = r;
    def->fill = Color{200, 200, 200, 255};
    return std::make_shared<PictureSymbol>(def);
}

struct StateContent {
    unsigned states;
    Rect box;
};

// Turns each entry into an unnamed content of the button's single frame, shown in the states of
// its mask. No hit area is set, so the button is hit where its resting contents are; tests that
// need another area fill in `hitArea` themselves.
std::shared_ptr<const ButtonDef> buttonDef(std::string className, const std::vector<StateContent>& contents) {
    auto def = std::make_shared<ButtonDef>();
    def->className = std::move(className);
    for (const auto& c : contents) {
        Placement p = place("", box(c.box), 1, 1);
        p.states = c.states;
        def->placements.push_back(p);
    }
    return def;
}

// Button states double as mask bits, so several can be joined with `|` to say in which states a
// content is shown.
constexpr unsigned bits(ButtonState s) { return static_cast<unsigned>(s); }

// Holds the library, the log and the running stage for one test. The usual order is addClip,
// addButton and setAction, then start() or startRoot(), after which find() reaches the root's
// contents and takeLog() and `errors` show what happened. Starting again within a test replaces
// the stage but keeps the library, its actions and the log.
class StageFixture : public testing::Test {
protected:
    // Adds a clip class and returns the symbol that places it elsewhere.
    std::shared_ptr<const Symbol> addClip(const std::string& className, int frames,
                                          std::vector<Placement> placements,
                                          std::map<std::string, int> labels = {}) {
        auto def = std::make_shared<ClipDef>();
        def->className = className;
        def->frames = frames;
        def->placements = std::move(placements);
        def->labels = std::move(labels);
        // The class goes into the library before its symbol is asked for, since the symbol is
        // fetched by class name.
        lib.addClip(def);
        return lib.symbol(className);
    }

    // Every frame of the class records its arrival in `log` as "Class:frame".
    void logArrivals(const std::string& className, int frames) {
        // Frames count from 1. The lambda copies the class name and frame number because it is
        // kept in the library and runs long after this loop has ended; only the fixture itself is
        // held by pointer.
        for (int f = 1; f <= frames; ++f)
            lib.setAction(className, f, [this, className, f](Clip&) {
                log.push_back(className + ":" + std::to_string(f));
            });
    }

    // A second call destroys the previous stage, so clip references and pointers taken from it
    // must not be used again. A missing root throws instead of using an ASSERT macro, which needs
    // a function returning void.
    Clip& start(const std::string& rootClass) {
        // The services are given by position: four nulls fill the members ahead of the
        // diagnostics, and the work queue and content source that follow it keep their defaults.
        stage = std::make_unique<Stage>(lib, Services{nullptr, nullptr, nullptr, nullptr, &diagnostics}, 800,
                                        600);
        Clip* root = stage->start(rootClass);
        if (!root) throw std::runtime_error("no root " + rootClass);
        return *root;
    }

    // Calling this again in one test registers "Root" anew, and the next start uses the new
    // definition. Tests that loop over cases rely on that.
    Clip& startRoot(int frames, std::vector<Placement> placements, std::map<std::string, int> labels = {}) {
        addClip("Root", frames, std::move(placements), std::move(labels));
        return start("Root");
    }

    // Looks the name up on the root and gives null when it isn't there. The pointer holds only as
    // long as the playhead stays in the content's frame range, so tests look it up again after a
    // jump that may have discarded it.
    template <class T = DisplayObject>
    T* find(std::string_view name) const {
        return stage->root()->childAs<T>(name);
    }

    // Returns the log and leaves it empty, so each expectation covers only what happened since the
    // previous call. Calling it for its effect alone drops the entries of a test's setup.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    // Content faults, one line each, as the front end would print them.
    struct Errors : Diagnostics {
        std::vector<std::string>& into;
        explicit Errors(std::vector<std::string>& e) : into(e) {}
        // The line is copied into a string, because a view need not stay valid after the call.
        void report(std::string_view line) override { into.emplace_back(line); }
    };

    Library lib;
    std::vector<std::string> log;
    std::vector<std::string> errors;
    // Declared after `errors`, which it refers to, and before `stage`, which is given its address.
    // Members are destroyed in reverse order, so a stage being torn down can still report.
    Errors diagnostics{errors};
    std::unique_ptr<Stage> stage;  // after the library it borrows
};

enum class Op { Tick, PlayAt, StopAt, Next, Prev };

// `frame` counts only for the two jumps; Tick, Next and Prev ignore it, which is why tables put 0
// there. The switch has no default, so a compiler can warn when an operation is added and not
// handled.
void apply(Stage& stage, Clip& clip, Op op, int frame = 0) {
    switch (op) {
        case Op::Tick:
            stage.tick();
            break;
        case Op::PlayAt:
            clip.gotoAndPlay(frame);
            break;
        case Op::StopAt:
            clip.gotoAndStop(frame);
            break;
        case Op::Next:
            clip.nextFrame();
            break;
        case Op::Prev:
            clip.prevFrame();
            break;
    }
}

const char* name(Op op) {
    switch (op) {
        case Op::Tick:
            return "tick";
        case Op::PlayAt:
            return "gotoAndPlay";
        case Op::StopAt:
            return "gotoAndStop";
        case Op::Next:
            return "nextFrame";
        case Op::Prev:
            return "prevFrame";
    }
    // Reached only by a value outside the enum; it keeps the function from ending without a
    // return.
    return "?";
}

// ---------------------------------------------------------------------------
// Contents come and go with the frame ranges.

using StageLifetime = StageFixture;

// Walks one playhead through a table of moves over a content placed on frames 3 to 6. The serial
// tells a kept instance from a remade one, which the name alone could not.
TEST_F(StageLifetime, InstanceStaysInsideItsRangeAndIsFreshOnEveryEntry) {
    auto counted = std::make_shared<CountingSymbol>();
    Clip& root = startRoot(10, {place("probe", counted, 3, 6)});

    struct Step {
        Op op;
        int frame;
        int expectFrame;
        // Compared with the probe's serial, or with 0 when the lookup finds nothing. A step that
        // keeps the number kept the instance; a higher number means a new one was made.
        int expectSerial;  // 0: no instance
    };
    // The steps build on each other from frame 1. Leaving for 8 discards serial 1, the ticks run
    // 9, 10 and loop to 1, and the jump to 5 makes serial 2. Stepping 6, 7 and back to 6 crosses
    // the end of the range and returns, so serial 3 appears although only one frame was spent
    // outside.
    const Step steps[] = {
        {Op::Tick, 0, 2, 0},   {Op::Tick, 0, 3, 1},  // playing into the range creates it
        {Op::Tick, 0, 4, 1},                         // playing on inside keeps it
        {Op::StopAt, 6, 6, 1}, {Op::Prev, 0, 5, 1},  // jumps inside keep it
        {Op::PlayAt, 8, 8, 0},                       // leaving discards it
        {Op::Tick, 0, 9, 0},   {Op::Tick, 0, 10, 0},  {Op::Tick, 0, 1, 0},
        {Op::StopAt, 5, 5, 2},  // a jump into the range makes a new one
        {Op::Next, 0, 6, 2},   {Op::Next, 0, 7, 0},   {Op::Prev, 0, 6, 3},
        {Op::StopAt, 3, 3, 3}, {Op::PlayAt, 1, 1, 0},
    };
    for (const auto& s : steps) {
        apply(*stage, root, s.op, s.frame);
        SCOPED_TRACE(std::string(name(s.op)) + " -> frame " + std::to_string(s.expectFrame));
        // Fatal, unlike the checks after it: each step starts from where the last one ended, so a
        // wrong frame would make the rest of the table meaningless.
        ASSERT_EQ(root.currentFrame(), s.expectFrame);
        auto* probe = find<CountingSymbol::Probe>("probe");
        EXPECT_EQ(probe ? probe->serial : 0, s.expectSerial);
        // Checked apart from the lookup: an instance could be missing from the tree and still not
        // be destroyed, and the count of live probes would show that.
        EXPECT_EQ(counted->alive(), s.expectSerial ? 1 : 0);
    }
    EXPECT_TRUE(errors.empty());
}

// Gives a clip, a button and a plain content some state of their own, then moves the root inside
// their shared range 1 to 2, where the state must survive, and out to 3 and back, where it must
// not.
TEST_F(StageLifetime, KeptInstanceKeepsItsStateAndFreshOneStartsOver) {
    auto counted = std::make_shared<CountingSymbol>();
    auto spinner = addClip("Spinner", 4, {});
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 50, 50)}}));
    Clip& root = startRoot(3, {place("spin", spinner, 1, 2), place("btn", lib.symbol("Btn"), 1, 2),
                               place("probe", counted, 1, 2)});
    // With the root stopped, ticks move only the nested spinner. A playing root would reach frame
    // 3 on the second tick and discard all three contents before the test had prepared them.
    root.stop();
    stage->tick();
    stage->tick();
    // The two ticks took the spinner from frame 1 to 3, the number expected after the jump. The
    // field, the binding and the position each give one instance a mark that a fresh one would
    // lack.
    find<Clip>("spin")->fields()["visits"] = 1.0;
    find<Button>("btn")->bind(ButtonEvent::Click, "c", [] {});
    find("probe")->setPosition(42, 7);

    root.gotoAndStop(2);
    ASSERT_NE(find<Clip>("spin"), nullptr);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 3);  // its animation ran on undisturbed
    EXPECT_EQ(find<Clip>("spin")->fields().count("visits"), 1u);
    EXPECT_TRUE(find<Button>("btn")->isLive());
    EXPECT_EQ(find("probe")->transform().x, 42);

    // Frame 3 lies outside the range of all three, so coming back to 1 makes them anew: the
    // spinner plays from frame 1 without fields, the button has no binding, and the probe is at
    // its placed x of 0.
    root.gotoAndStop(3);
    root.gotoAndStop(1);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 1);
    EXPECT_TRUE(find<Clip>("spin")->isPlaying());
    EXPECT_TRUE(find<Clip>("spin")->fields().empty());
    EXPECT_FALSE(find<Button>("btn")->isLive());
    EXPECT_EQ(find("probe")->transform().x, 0);
}

// Looping is judged by ranges like any other move. Going from frame 3 to 1 enters the range 1 to 1
// again, so that content is made a second time, while the range 1 to 3 is never left.
TEST_F(StageLifetime, LoopingFromTheLastFrameGoesOnWithFrameOne) {
    auto first = std::make_shared<CountingSymbol>();
    auto whole = std::make_shared<CountingSymbol>();
    Clip& root = startRoot(3, {place("first", first, 1, 1), place("whole", whole, 1, 3)});
    logArrivals("Root", 3);
    // The log starts after creation, which ran before the actions were registered.
    for (int i = 0; i < 3; ++i) stage->tick();
    EXPECT_EQ(root.currentFrame(), 1);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:2", "Root:3", "Root:1"}));
    EXPECT_EQ(first->made(), 2);  // left on frame 2, entered again from frame 3
    EXPECT_EQ(whole->made(), 1);  // every frame is inside its range
    EXPECT_TRUE(root.isPlaying());
}

// Its instances look at their siblings as they go, the way a content that
// unregisters itself from its neighbours would.
class WatchingSymbol : public Symbol {
public:
    // One record is shared by all watchers of a symbol, whichever owner holds them, so a watcher
    // in a nested clip is compared with the ones that died elsewhere too.
    struct Record {
        int destroyed = 0;
        std::vector<std::string> sawDead;  // watchers that found a finished sibling still in the tree
        // Addresses of destroyed watchers. They are only compared with the siblings' addresses and
        // never followed.
        std::vector<const DisplayObject*> dead;
    };
    class Watcher : public DisplayObject {
    public:
        Watcher(Stage& stage, Record& record) : DisplayObject(stage, "watcher"), record_(record) {}
        ~Watcher() override {
            // A watcher that has no parent by the time it is destroyed skips the check. One still
            // attached walks its owner's children and counts a null entry or an address on the
            // dead list as a finished sibling.
            if (const DisplayObject* owner = parent()) {
                bool clean = true;
                for (const auto& sibling : owner->children())
                    if (!sibling || std::count(record_.dead.begin(), record_.dead.end(), sibling.get()))
                        clean = false;
                // The lookup a real content would make; safe only over live siblings.
                if (clean) clean = owner->child("no such sibling") == nullptr;
                if (!clean) record_.sawDead.push_back(name());
            }
            // Added only after the scan, since the watcher may still be listed among its owner's
            // children and would otherwise take itself for a dead sibling.
            record_.dead.push_back(this);
            ++record_.destroyed;
        }
        const char* kindName() const override { return "picture"; }

    private:
        Record& record_;
    };
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override {
        return std::make_unique<Watcher>(stage, record_);
    }
    mutable Record record_;
};

// Five watchers live on frame 1: a, b and c in the holder, d and e in the root. They are destroyed
// twice, first by a jump that leaves their range and then by destroying the stage.
TEST_F(StageLifetime, DiscardedContentsNeverSeeSiblingsThatAreAlreadyGone) {
    auto watching = std::make_shared<WatchingSymbol>();
    auto holder = addClip(
        "Holder", 1, {place("a", watching, 1, 1), place("b", watching, 1, 1), place("c", watching, 1, 1)});
    Clip& root =
        startRoot(2, {place("holder", holder, 1, 1), place("d", watching, 1, 1), place("e", watching, 1, 1)});
    root.gotoAndStop(2);  // discards the holder with its three, and two of the root's own
    EXPECT_EQ(watching->record_.destroyed, 5);
    EXPECT_TRUE(watching->record_.sawDead.empty());
    root.gotoAndStop(1);
    watching->record_.dead.clear();  // their addresses may be handed out again
    stage.reset();                   // tearing the whole tree down follows the same rule
    // The jump back to frame 1 made five new watchers, so the teardown brings the total from 5 to
    // 10. `root` refers to a destroyed clip from here on.
    EXPECT_EQ(watching->record_.destroyed, 10);
    EXPECT_TRUE(watching->record_.sawDead.empty());
}

// ---------------------------------------------------------------------------
// Entry actions and the playhead operations.

using StageActions = StageFixture;

// Each entry is built from what the action can see at that moment, so the log shows both that the
// action ran and that the frame's contents were already in place.
TEST_F(StageActions, ActionRunsOnEveryArrivalAfterTheFrameContentsExist) {
    auto counted = std::make_shared<CountingSymbol>();
    auto inner = addClip("Inner", 2, {});
    logArrivals("Inner", 2);
    // "here" covers frames 4 and 5 and "inner" only frame 1, so an entry names the content that
    // belongs to its frame and shows when one is absent.
    addClip("Root", 6, {place("here", counted, 4, 5), place("inner", inner, 1, 1)}, {{"five", 5}});
    for (int f = 1; f <= 6; ++f)
        lib.setAction("Root", f, [this, f](Clip& c) {
            std::string entry = "Root:" + std::to_string(f);
            if (c.child("here")) entry += " here";
            if (auto* in = c.childAs<Clip>("inner")) entry += " inner@" + std::to_string(in->currentFrame());
            log.push_back(entry);
        });

    Clip& root = start("Root");
    // The nested clip is created and started before its owner's action looks at it.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Inner:1", "Root:1 inner@1"}));

    // Only the root logs here. The inner clip has a logging action on its frame 2 as well, but its
    // range ends at 1, so it is discarded as the root moves on and never advances.
    stage->tick();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:2"}));

    // The label leads to frame 5. Frames 3 and 4 are skipped without running their actions, and
    // "here" is made on landing although the playhead never stood on frame 4, where its range
    // begins.
    root.gotoAndStop("five");  // passes over 3 and 4
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:5 here"}));

    root.gotoAndPlay(4);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:4 here"}));

    root.gotoAndPlay(4);  // landing again on the same frame is an arrival too
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:4 here"}));

    // Returning to frame 1 makes the inner clip anew, so its own first action runs again, and once
    // more before the root's.
    root.gotoAndStop(1);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Inner:1", "Root:1 inner@1"}));
}

// gotoAndPlay() sets the clip playing before the action of the landed frame runs. That is why the
// stop() in frame 4's action has the last word and the clip still stands at 4 after the tick.
TEST_F(StageActions, GotoAndPlayPlaysOnUnlessTheLandedActionStops) {
    addClip("Root", 5, {}, {{"end", 5}, {"halt", 4}});
    lib.setAction("Root", 4, [](Clip& c) { c.stop(); });

    struct Case {
        const char* what;
        Op op;
        int frame;
        int expectFrame;
        bool expectPlaying;
        // Shows whether the playing flag is acted on: a clip playing on frame 2 moves to 3, and
        // one playing on the last frame, 5, goes to 1.
        int frameAfterTick;
    };
    const Case cases[] = {
        {"play from a frame", Op::PlayAt, 2, 2, true, 3},
        {"stop on a frame", Op::StopAt, 2, 2, false, 2},
        {"play onto a frame whose action stops", Op::PlayAt, 4, 4, false, 4},
        {"play from the last frame loops", Op::PlayAt, 5, 5, true, 1},
        {"stop on frame one of a stopped clip", Op::StopAt, 1, 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clip& root = start("Root");
        // Stopping first makes the playing state afterwards the work of the operation under test,
        // since a fresh clip starts out playing.
        root.stop();
        apply(*stage, root, c.op, c.frame);
        EXPECT_EQ(root.currentFrame(), c.expectFrame);
        EXPECT_EQ(root.isPlaying(), c.expectPlaying);
        stage->tick();
        EXPECT_EQ(root.currentFrame(), c.frameAfterTick);
    }

    Clip& root = start("Root");
    // Labels resolve to the same frames as numbers: "end" is 5 and "halt" is 4.
    root.gotoAndPlay("end");
    EXPECT_EQ(root.currentFrame(), 5);
    root.gotoAndStop("halt");
    EXPECT_EQ(root.currentFrame(), 4);
    EXPECT_EQ(root.currentLabel(), "halt");
}

// A step stops the clip, but one that can't be taken changes nothing at all, not even the playing
// flag. The two cases at the ends therefore still expect a playing clip and an empty log.
TEST_F(StageActions, NextAndPreviousStepOneFrameAndStopButDoNothingAtTheEnds) {
    addClip("Root", 5, {});
    struct Case {
        const char* what;
        int from;
        Op op;
        int expectFrame;
        std::vector<std::string> expectLog;
        bool expectPlaying;
    };
    const Case cases[] = {
        {"next from the middle", 2, Op::Next, 3, {"Root:3"}, false},
        {"previous from the middle", 2, Op::Prev, 1, {"Root:1"}, false},
        {"next on the last frame", 5, Op::Next, 5, {}, true},
        {"previous on frame one", 1, Op::Prev, 1, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clip& root = start("Root");
        logArrivals("Root", 5);
        // Frame 1 is where the clip already stands after its start. The other cases jump with
        // gotoAndPlay(), so the clip is playing when the step comes and a stop can be seen.
        if (c.from != 1) root.gotoAndPlay(c.from);
        // Drops the arrivals made while setting up. The actions stay in the library from one case
        // to the next, so from the second case on even the start logs an entry.
        takeLog();
        apply(*stage, root, c.op);
        EXPECT_EQ(root.currentFrame(), c.expectFrame);
        EXPECT_EQ(takeLog(), c.expectLog);
        EXPECT_EQ(root.isPlaying(), c.expectPlaying);
        EXPECT_TRUE(errors.empty());  // doing nothing at an end is not a content error
    }
}

// A clip advances by its own playing flag, whatever its owner's is. Five ticks on a spinner of
// four frames give 2, 3, 4, 1 and 2, while the stopped root stays on frame 1.
TEST_F(StageActions, NestedClipKeepsPlayingWhileItsOwnerIsStopped) {
    auto spinner = addClip("Spinner", 4, {});
    logArrivals("Spinner", 4);
    Clip& root = startRoot(3, {place("spin", spinner, 1, 3)});
    root.stop();
    // Drops the "Spinner:1" logged when the clip was created.
    takeLog();
    for (int i = 0; i < 5; ++i) stage->tick();
    EXPECT_EQ(root.currentFrame(), 1);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 2);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"Spinner:2", "Spinner:3", "Spinner:4", "Spinner:1", "Spinner:2"}));

    // And the reverse: a stopped child inside a playing owner stays put.
    find<Clip>("spin")->stop();
    root.play();
    stage->tick();
    EXPECT_EQ(root.currentFrame(), 2);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 2);
}

// Tells apart the two ways a clip can come into being, within a tick and between ticks. In both it
// shows its frame 1 until the next tick, so the first frame is never skipped.
TEST_F(StageActions, NewClipFirstAdvancesOnTheTickAfterTheOneThatCreatedIt) {
    auto spinner = addClip("Spinner", 5, {});
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 50, 50)}}));
    Clip& root = startRoot(3, {place("spin", spinner, 2, 3), place("btn", lib.symbol("Btn"), 1, 3)});

    stage->tick();  // root plays into frame 2: the clip is born on this tick
    ASSERT_EQ(root.currentFrame(), 2);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 1);
    stage->tick();
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 2);

    // Created by a click between ticks: still frame 1 until the next tick.
    find<Button>("btn")->bind(ButtonEvent::Click, "in", [&] { root.gotoAndStop(2); });
    // Frame 1 lies outside the spinner's range, so the old clip is discarded and the click has to
    // make a new one. The button covers all three frames and keeps its binding.
    root.gotoAndStop(1);
    // A press and a release at the same point inside the button make a click, whose handler sends
    // the root to frame 2.
    stage->pointerDown({10, 10});
    stage->pointerUp({10, 10});
    ASSERT_EQ(root.currentFrame(), 2);
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 1);
    stage->tick();
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 2);
}

// The start is not a tick, so a clip made by it is on the same footing as one made between ticks:
// it advances on the very next one.
TEST_F(StageActions, ClipCreatedAtStartAdvancesOnTheFirstTick) {
    auto spinner = addClip("Spinner", 5, {});
    startRoot(1, {place("spin", spinner, 1, 1)});
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 1);
    stage->tick();
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 2);
}

// The owner advances before its contents, so its action reaches the spinner first. The jump uses
// up the spinner's advance for this tick: the log holds 4 alone, with no 2 before it and no 5
// after it.
TEST_F(StageActions, JumpMadeDuringATickPlaysOnFromTheLandedFrameNextTick) {
    auto spinner = addClip("Spinner", 6, {});
    logArrivals("Spinner", 6);
    addClip("Root", 2, {place("spin", spinner, 1, 2)});
    lib.setAction("Root", 2, [](Clip& c) {
        // Holds the root on frame 2, so on the second tick only the spinner moves.
        c.stop();
        c.childAs<Clip>("spin")->gotoAndPlay(4);
    });
    start("Root");
    takeLog();
    stage->tick();  // the owner's action jumps the clip, which is still due to advance on this tick
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 4);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Spinner:4"}));
    stage->tick();
    EXPECT_EQ(find<Clip>("spin")->currentFrame(), 5);
}

// The root is still arriving on frame 2 when the clip it creates there sends it to frame 2 once
// more. The inner arrival completes and the outer one gives way, so "Root:2" is logged once and
// the root ends up stopped.
TEST_F(StageActions, ChildCommandingItsOwnerDuringCreationWinsOverTheArrivalInProgress) {
    auto kick = addClip("Kick", 1, {});
    // Stops its owner where it stands: a fresh arrival on the same frame.
    lib.setAction("Kick", 1, [](Clip& c) {
        // The cast holds because this class is placed only in "Root", which is a clip.
        auto& owner = static_cast<Clip&>(*c.parent());
        owner.gotoAndStop(owner.currentFrame());
    });
    addClip("Root", 3, {place("kick", kick, 2, 2)});
    logArrivals("Root", 3);
    Clip& root = start("Root");
    stage->tick();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:1", "Root:2"}));
    EXPECT_EQ(root.currentFrame(), 2);
    EXPECT_FALSE(root.isPlaying());
}

// Setting a null action removes the one registered before. Doing so for a class the library has
// never heard of is accepted as well.
TEST_F(StageActions, ClearingAFrameActionLeavesNothingToRun) {
    addClip("Root", 2, {});
    logArrivals("Root", 2);
    lib.setAction("Root", 2, nullptr);
    lib.setAction("Nobody", 1, nullptr);
    EXPECT_EQ(lib.action("Root", 2), nullptr);
    Clip& root = start("Root");
    root.gotoAndStop(2);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Root:1"}));
}

// A refused jump changes neither the frame nor the playing flag: gotoAndPlay() with a bad target
// does not start the stopped clip. Each fault gives exactly one line, naming the class and the
// label or frame that was asked for.
TEST_F(StageActions, ContentErrorsAreReportedAndLeaveThePlayheadAlone) {
    Clip& root = startRoot(3, {}, {{"two", 2}});
    root.gotoAndStop(2);
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* mentions;
    };
    const Case cases[] = {
        {"unknown label to play", [&] { root.gotoAndPlay("nope"); }, "nope"},
        {"unknown label to stop", [&] { root.gotoAndStop("nope"); }, "nope"},
        {"frame past the end", [&] { root.gotoAndPlay(4); }, "4"},
        {"frame zero", [&] { root.gotoAndStop(0); }, "0"},
        {"negative frame", [&] { root.gotoAndPlay(-1); }, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        c.act();
        EXPECT_EQ(root.currentFrame(), 2);
        EXPECT_FALSE(root.isPlaying());
        // Fatal because the next checks index the first line, which must exist.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Root"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.mentions), std::string::npos) << errors[0];
    }

    errors.clear();
    // An unknown root class is a content fault too: start() returns null and reports the name. The
    // fixture's own start() would turn that into an exception, so the stage is asked directly.
    EXPECT_EQ(stage->start("Missing"), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Missing"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Buttons: states, capture, click, bindings.

class StageButtons : public StageFixture {
protected:
    // The middle of `btn`, a point on neither button, and the middle of `other`.
    static constexpr Point in{150, 125};
    static constexpr Point out{50, 300};
    static constexpr Point onOther{350, 125};

    // `btn` covers (100,100)-(200,150), `other` (300,100)-(400,150); both log their events.
    Clip& startWithButtons() {
        lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)}}));
        addClip("Root", 2,
                {place("btn", lib.symbol("Btn"), 1, 2, at(100, 100)),
                 place("other", lib.symbol("Btn"), 1, 2, at(300, 100))});
        // The handlers are bound in the root's first action, which runs on each start once the
        // buttons of the frame exist. Stopping there also keeps a tick from moving the root on.
        lib.setAction("Root", 1, [this](Clip& c) {
            c.stop();
            for (const char* name : {"btn", "other"})
                for (auto e : {ButtonEvent::Press, ButtonEvent::Release, ButtonEvent::Click})
                    c.childAs<Button>(name)->bind(
                        e, "log", [this, name, e] { log.push_back(std::string(name) + " " + toString(e)); });
        });
        return start("Root");
    }
};

// Feeds sequences of pointer events to two buttons side by side and checks both states after every
// event, then the order in which handlers ran over the whole sequence.
TEST_F(StageButtons, PressCapturesAndOnlyAReleaseInsideClicks) {
    using U = ButtonState;
    enum class Ev { Down, Move, Up };
    struct Event {
        Ev ev;
        Point p;
        ButtonState btn;    // state of `btn` afterwards
        ButtonState other;  // state of `other` afterwards
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<std::string> expectLog;
    };
    // While a button is held, no other reacts to the pointer: crossing to `other` leaves it Up,
    // and only the release turns it to Over. The held button hears its release wherever it
    // happens, but clicks only inside. A pointer that was pressed on nothing and slides in merely
    // hovers. When a new press comes without a release in between, the first button lets go
    // without a release event and the second one takes the capture.
    const Case cases[] = {
        {"press and release inside",
         {{Ev::Down, in, U::Down, U::Up}, {Ev::Up, in, U::Over, U::Up}},
         {"btn press", "btn release", "btn click"}},
        {"release outside",
         {{Ev::Down, in, U::Down, U::Up}, {Ev::Move, out, U::Up, U::Up}, {Ev::Up, out, U::Up, U::Up}},
         {"btn press", "btn release"}},
        {"held pointer leaves and comes back",
         {{Ev::Down, in, U::Down, U::Up},
          {Ev::Move, out, U::Up, U::Up},
          {Ev::Move, in, U::Down, U::Up},
          {Ev::Up, in, U::Over, U::Up}},
         {"btn press", "btn release", "btn click"}},
        {"release without a move, outside",
         {{Ev::Down, in, U::Down, U::Up}, {Ev::Up, out, U::Up, U::Up}},
         {"btn press", "btn release"}},
        {"held pointer crosses to another button",
         {{Ev::Down, in, U::Down, U::Up},
          {Ev::Move, onOther, U::Up, U::Up},
          {Ev::Up, onOther, U::Up, U::Over}},
         {"btn press", "btn release"}},
        {"pressed outside, slid in and released",
         {{Ev::Down, out, U::Up, U::Up}, {Ev::Move, in, U::Over, U::Up}, {Ev::Up, in, U::Over, U::Up}},
         {}},
        {"hover in and out",
         {{Ev::Move, in, U::Over, U::Up}, {Ev::Move, onOther, U::Up, U::Over}, {Ev::Move, out, U::Up, U::Up}},
         {}},
        {"hovered, then pressed elsewhere",
         {{Ev::Move, in, U::Over, U::Up},
          {Ev::Down, onOther, U::Up, U::Down},
          {Ev::Up, onOther, U::Up, U::Over}},
         {"other press", "other release", "other click"}},
        {"hovered, then pressed on nothing",
         {{Ev::Move, in, U::Over, U::Up}, {Ev::Down, out, U::Up, U::Up}},
         {}},
        {"a second press with the release lost",
         {{Ev::Down, in, U::Down, U::Up},
          {Ev::Down, onOther, U::Up, U::Down},
          {Ev::Up, onOther, U::Up, U::Over}},
         {"btn press", "other press", "other release", "other click"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWithButtons();
        // Taken after the start of each case, because that start destroyed the stage holding the
        // previous buttons.
        auto* btn = find<Button>("btn");
        auto* other = find<Button>("other");
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const Event& e = c.events[i];
            switch (e.ev) {
                case Ev::Down:
                    stage->pointerDown(e.p);
                    break;
                case Ev::Move:
                    stage->pointerMove(e.p);
                    break;
                case Ev::Up:
                    stage->pointerUp(e.p);
                    break;
            }
            EXPECT_EQ(btn->state(), e.btn);
            EXPECT_EQ(other->state(), e.other);
        }
        EXPECT_EQ(takeLog(), c.expectLog);
    }
}

// The result is the button under the pointer, not the one holding the capture: `other` is pressed
// and still held when the release over `btn` returns `btn`.
TEST_F(StageButtons, PointerCallsReturnTheButtonUnderThePointer) {
    startWithButtons();
    EXPECT_EQ(stage->pointerMove(in), find<Button>("btn"));
    EXPECT_EQ(stage->pointerDown(onOther), find<Button>("other"));
    EXPECT_EQ(stage->pointerMove(out), nullptr);
    EXPECT_EQ(stage->pointerUp(in), find<Button>("btn"));
}

// A binding is identified by its event and id together. The handlers under "a" do the same thing,
// so the count of 1 shows that one of them runs, not which one.
TEST_F(StageButtons, BindingTheSameHandlerTwiceLeavesOneBinding) {
    startWithButtons();
    auto* btn = find<Button>("btn");
    int a = 0, b = 0, pressA = 0;
    btn->bind(ButtonEvent::Click, "a", [&] { ++a; });
    btn->bind(ButtonEvent::Click, "a", [&] { ++a; });
    btn->bind(ButtonEvent::Click, "b", [&] { ++b; });
    btn->bind(ButtonEvent::Press, "a", [&] { ++pressA; });  // same id, other event: its own binding
    stage->pointerDown(in);
    stage->pointerUp(in);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(pressA, 1);
    // Each event is listed once, though Click has the ids "log", "a" and "b" by now. The order
    // isn't that of binding either: the setup bound Press, Release and Click.
    EXPECT_EQ(btn->boundEvents(),
              (std::vector<ButtonEvent>{ButtonEvent::Press, ButtonEvent::Click, ButtonEvent::Release}));
}

TEST_F(StageButtons, HitAreaStaysTheUpStateWhileTheFaceChanges) {
    // The pressed face is smaller than the resting one; the button must not shrink under the pointer.
    const unsigned resting = bits(ButtonState::Up) | bits(ButtonState::Over);
    lib.addButton(buttonDef("Btn", {{resting, Rect::fromSize(0, 0, 100, 50)},
                                    {bits(ButtonState::Down), Rect::fromSize(0, 0, 60, 30)}}));
    // A copy with the same faces, so an explicit hit area is all that sets this button apart.
    auto tight = std::make_shared<ButtonDef>(*lib.button("Btn"));
    tight->className = "Tight";
    tight->hitArea = {Rect::fromSize(0, 0, 10, 10)};
    lib.addButton(tight);
    Clip& root = startRoot(1, {place("btn", lib.symbol("Btn"), 1, 1, at(100, 100)),
                               place("tight", lib.symbol("Tight"), 1, 1, at(300, 100))});
    auto* btn = root.childAs<Button>("btn");
    int clicks = 0;
    btn->bind(ButtonEvent::Click, "c", [&] { ++clicks; });
    // Relative to the button this is (80, 40): inside the resting face of 100 by 50, outside the
    // pressed one of 60 by 30.
    const Point nearEdge{180, 140};  // inside the resting face only
    stage->pointerMove(nearEdge);
    EXPECT_EQ(btn->state(), ButtonState::Over);
    stage->pointerDown(nearEdge);
    // The move matters here. The small face is showing now, so a hit area that followed it would
    // put the pointer outside, drop the button to Up and lose the click.
    stage->pointerMove(nearEdge);
    EXPECT_EQ(btn->state(), ButtonState::Down);
    stage->pointerUp(nearEdge);
    EXPECT_EQ(clicks, 1);

    // An explicit hit area wins over every face.
    EXPECT_EQ(stage->hitTest({305, 105}), root.child("tight"));
    EXPECT_EQ(stage->hitTest({380, 140}), nullptr);
}

// Position, scale and rotation of the holder combine with the button's own offset of 10, which the
// holder's scale doubles to 20.
TEST_F(StageButtons, HitTestFollowsTheTransformsOfEveryOwner) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)}}));
    auto holder = addClip("Holder", 1, {place("btn", lib.symbol("Btn"), 1, 1, at(10, 0))});
    Transform t = at(200, 100);
    t.scaleX = t.scaleY = 2;
    t.rotation = 90;  // clockwise: the button's +x runs down the screen
    startRoot(1, {place("holder", holder, 1, 1, t)});
    // Local (x, y) maps to (200 - 2y, 100 + 2x + 20).
    struct Case {
        Point p;
        bool hits;
    };
    // With the button's local x from 0 to 100 and y from 0 to 50, the formula gives a screen area
    // of x 100 to 200 and y 120 to 320. The points lie in the middle, above it, right of it, just
    // inside the lower left corner and just left of it.
    for (const auto& c : {Case{{150, 220}, true}, Case{{150, 110}, false}, Case{{210, 220}, false},
                          Case{{101, 319}, true}, Case{{99, 220}, false}}) {
        SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
        EXPECT_EQ(stage->hitTest(c.p) != nullptr, c.hits);
    }
}

// In the holder "low" spans x 0 to 100 and "high" 50 to 150, so they overlap at 75, where the
// later placement wins. At 25 and 125 only one of them is there.
TEST_F(StageButtons, TopmostButtonTakesThePointer) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)}}));
    auto holder =
        addClip("Holder", 1,
                {place("low", lib.symbol("Btn"), 1, 1), place("high", lib.symbol("Btn"), 1, 1, at(50, 0))});
    Clip& root =
        startRoot(1, {place("holder", holder, 1, 1), place("top", lib.symbol("Btn"), 1, 1, at(0, 100))});
    auto* h = root.child("holder");
    EXPECT_EQ(stage->hitTest({25, 25}), h->child("low"));
    EXPECT_EQ(stage->hitTest({75, 25}), h->child("high"));  // painted later, so in front
    EXPECT_EQ(stage->hitTest({125, 25}), h->child("high"));
    EXPECT_EQ(stage->hitTest({25, 125}), root.child("top"));
}

// Moving the button to x -800 leaves it spanning -800 to -700, so the point at -750 would be
// inside it by geometry alone. It is refused because the stage is 800 by 600 and starts at 0.
TEST_F(StageButtons, ControlsOffTheStageTakeNoPointer) {
    startWithButtons();
    auto* btn = find<Button>("btn");
    btn->setX(-800);
    struct Case {
        const char* what;
        Point p;
    };
    const Case cases[] = {{"where it stood", in}, {"where it went", {-750, 125}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stage->pointerDown(c.p), nullptr);
        stage->pointerUp(c.p);
        EXPECT_EQ(btn->state(), ButtonState::Up);
    }
    EXPECT_TRUE(takeLog().empty());

    // A control straddling the edge answers only on the stage's side of it.
    find<Button>("other")->setX(750);
    EXPECT_NE(stage->hitTest({790, 125}), nullptr);
    EXPECT_EQ(stage->hitTest({810, 125}), nullptr);
    EXPECT_EQ(stage->hitTest({790, -1}), nullptr);
}

// A button counts as live once a handler is bound to it. The second one has none, so it takes the
// pointer without showing a hand.
TEST_F(StageButtons, CursorIsAHandOnlyOverALiveButton) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)}}));
    startRoot(1, {place("live", lib.symbol("Btn"), 1, 1, at(100, 100)),
                  place("dead", lib.symbol("Btn"), 1, 1, at(300, 100))});
    find<Button>("live")->bind(ButtonEvent::Press, "p", [] {});
    struct Case {
        const char* what;
        std::function<void()> act;
        Cursor expect;
    };
    // The cases run in order on one stage, each from where the last left the pointer. Dragging off
    // gives an arrow although the button is still captured: the cursor follows what is under the
    // pointer.
    const Case cases[] = {
        {"over a bound button", [&] { stage->pointerMove(in); }, Cursor::Hand},
        {"held on it", [&] { stage->pointerDown(in); }, Cursor::Hand},
        {"held and dragged off", [&] { stage->pointerMove(out); }, Cursor::Arrow},
        {"released off", [&] { stage->pointerUp(out); }, Cursor::Arrow},
        {"over a button with no handlers", [&] { stage->pointerMove(onOther); }, Cursor::Arrow},
        {"back over the bound one", [&] { stage->pointerMove(in); }, Cursor::Hand},
        {"over nothing", [&] { stage->pointerMove(out); }, Cursor::Arrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(stage->cursor(), c.expect);
    }
}

// A handler that jumps the root discards its own button and the clip holding it.
// Nothing of either may be touched afterwards; the sanitizer build checks that.
TEST_F(StageButtons, HandlerThatDiscardsItsOwnButtonEndsTheDispatch) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)},
                                    {bits(ButtonState::Down), Rect::fromSize(0, 0, 100, 50)}}));
    auto menu = addClip("Menu", 3, {place("go", lib.symbol("Btn"), 1, 3, at(100, 100))});
    // Frame 3 puts a button of the same name in the same place, so the events after the jump land
    // on something that must not be mistaken for the old one.
    addClip("Root", 3, {place("menu", menu, 1, 1), place("go", lib.symbol("Btn"), 3, 3, at(100, 100))},
            {{"next", 3}});
    lib.setAction("Root", 3, [](Clip& c) { c.stop(); });

    for (auto jumpOn : {ButtonEvent::Press, ButtonEvent::Release, ButtonEvent::Click}) {
        SCOPED_TRACE(toString(jumpOn));
        // Set anew for each event under test, replacing the previous action. The handlers capture
        // the event by value, since they run long after the loop that binds them.
        lib.setAction("Menu", 1, [this, jumpOn](Clip& m) {
            auto* go = m.childAs<Button>("go");
            for (auto e : {ButtonEvent::Press, ButtonEvent::Release, ButtonEvent::Click}) {
                // "a" runs before "b": the jump comes first, so nothing after it may run.
                if (e == jumpOn)
                    go->bind(e, "a", [this] {
                        log.push_back("jump");
                        stage->root()->gotoAndPlay("next");
                    });
                go->bind(e, "b", [this, e] { log.push_back(std::string("late ") + toString(e)); });
            }
        });
        lib.setAction("Root", 1, [](Clip& c) { c.stop(); });
        Clip& root = start("Root");
        // What should be logged: the "b" handlers of the events ahead of the jump, then the jump.
        // For Click that is "late press", "late release", "jump". A "late click" would mean that
        // dispatch went on after its button was discarded.
        std::vector<std::string> before;
        if (jumpOn != ButtonEvent::Press) before.push_back("late press");
        if (jumpOn == ButtonEvent::Click) before.push_back("late release");
        before.push_back("jump");

        // The full sequence is sent even when the press already jumps. The remaining events then
        // meet the new button, which holds no capture and has no handlers, so they log nothing.
        stage->pointerMove(in);
        stage->pointerDown(in);
        stage->pointerMove(in);
        stage->pointerUp(in);
        EXPECT_EQ(takeLog(), before);
        EXPECT_EQ(root.currentFrame(), 3);
        EXPECT_EQ(find("menu"), nullptr);
        // The pointer now rests over the fresh button of frame 3, which nobody bound.
        EXPECT_EQ(stage->hitTest(in), find<Button>("go"));
        EXPECT_EQ(stage->cursor(), Cursor::Arrow);
        stage->pointerMove(out);
        stage->tick();
        // Holds after a tick too: with the pointer moved off, nothing of the old press or hover is
        // left on the new button.
        EXPECT_EQ(find<Button>("go")->state(), ButtonState::Up);
    }
}

// A face that starts a clip can run content code in the middle of a state change;
// if that jumps the root away, the pointer event must stop touching the button.
TEST_F(StageButtons, FaceThatDiscardsItsButtonOnShowingEndsThePointerEvent) {
    // A clip whose first frame sends the root to frame 2 as soon as it is created. Used as a
    // button face, it removes the button in the middle of the state change that shows it.
    auto jumper = addClip("Jumper", 1, {});
    lib.setAction("Jumper", 1, [this](Clip&) { stage->root()->gotoAndStop(2); });
    struct Case {
        const char* what;
        ButtonState face;
        std::string events;  // m: move, d: down, u: up, all at the button
        std::vector<std::string> expectLog;
    };
    // The face changes before the handlers of the same event run. A jump from the down face
    // therefore loses the press, and a jump from the over face on release keeps the press but
    // loses the release. The last case also needs a press without a hover to go straight from Up
    // to Down, or the jump would come too early.
    const Case cases[] = {
        {"over face shown by hovering", ButtonState::Over, "m", {}},
        {"down face shown by pressing", ButtonState::Down, "du", {}},
        {"over face shown by releasing", ButtonState::Over, "du", {"press"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto def = std::make_shared<ButtonDef>();
        def->className = "Trap";
        // Given outright, because the only face is shown in some other state and there are no
        // resting contents to take an area from.
        def->hitArea = {Rect::fromSize(0, 0, 100, 50)};
        Placement face = place("", jumper, 1, 1);
        face.states = bits(c.face);
        def->placements = {face};
        // Registers "Trap" again with the face of this case; the start that follows picks up the
        // new definition.
        lib.addButton(def);
        Clip& root = startRoot(2, {place("trap", lib.symbol("Trap"), 1, 1, at(100, 100))});
        root.stop();
        for (auto e : {ButtonEvent::Press, ButtonEvent::Release, ButtonEvent::Click})
            find<Button>("trap")->bind(e, "log", [this, e] { log.push_back(toString(e)); });
        DisplayObject* last = nullptr;
        for (char e : c.events) {
            switch (e) {
                case 'm':
                    last = stage->pointerMove(in);
                    break;
                case 'd':
                    last = stage->pointerDown(in);
                    break;
                case 'u':
                    last = stage->pointerUp(in);
                    break;
            }
        }
        EXPECT_EQ(last, nullptr);  // the button is gone, and nothing took its place
        EXPECT_EQ(root.currentFrame(), 2);
        EXPECT_EQ(takeLog(), c.expectLog);
        EXPECT_EQ(stage->cursor(), Cursor::Arrow);
    }
}

// A capture ends with its button. The remade button has the same name and place, but the held
// pointer does not pass to it, so the release logs nothing and leaves it merely hovered.
TEST_F(StageButtons, ButtonDiscardedWhileHeldEndsTheCapture) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)}}));
    Clip& root = startRoot(2, {place("btn", lib.symbol("Btn"), 1, 1, at(100, 100))});
    root.stop();
    for (auto e : {ButtonEvent::Press, ButtonEvent::Release, ButtonEvent::Click})
        find<Button>("btn")->bind(e, "log", [this, e] { log.push_back(toString(e)); });
    stage->pointerDown(in);
    root.play();
    // The root has two frames and the button stands on the first only: one tick discards it, and
    // the next loops back to frame 1 and makes another.
    stage->tick();  // the held button goes with frame 1
    stage->tick();  // and a fresh, unbound one comes back under the pointer
    ASSERT_EQ(root.currentFrame(), 1);
    root.stop();
    EXPECT_EQ(stage->cursor(), Cursor::Arrow);
    stage->pointerMove(out);
    stage->pointerMove(in);
    stage->pointerUp(in);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"press"}));
    EXPECT_EQ(find<Button>("btn")->state(), ButtonState::Over);
}

// Contents of a button follow its state as those of a clip follow the frame: one shown in both the
// old and the new state is kept, one shown in the new state only is created, and the rest are
// discarded.
TEST_F(StageButtons, ButtonStateContentsFollowTheState) {
    auto counted = std::make_shared<CountingSymbol>();
    auto def = std::make_shared<ButtonDef>();
    def->className = "Btn";
    def->hitArea = {Rect::fromSize(0, 0, 100, 50)};
    Placement always = place("face", counted, 1, 1);
    // Its mask is narrowed to Down on the next line, while the face keeps the default and stays
    // through Up, Down and Over.
    Placement down = place("pressed", counted, 1, 1);
    down.states = bits(ButtonState::Down);
    def->placements = {always, down};
    lib.addButton(def);
    startRoot(1, {place("btn", lib.symbol("Btn"), 1, 1, at(100, 100))});
    auto* btn = find<Button>("btn");
    auto serial = [&](std::string_view n) {
        auto* p = btn->childAs<CountingSymbol::Probe>(n);
        return p ? p->serial : 0;
    };
    EXPECT_EQ(serial("face"), 1);
    EXPECT_EQ(serial("pressed"), 0);
    stage->pointerDown(in);
    EXPECT_EQ(serial("face"), 1);
    EXPECT_EQ(serial("pressed"), 2);
    // A release inside leads to Over, not Up. The pressed content goes either way, which leaves
    // one live probe out of two made.
    stage->pointerUp(in);
    EXPECT_EQ(serial("face"), 1);
    EXPECT_EQ(serial("pressed"), 0);
    EXPECT_EQ(counted->alive(), 1);
}

// ---------------------------------------------------------------------------
// Drawing: back to front, with opacity composited per instance, and only when needed.

class RecordingCanvas : public Canvas {
public:
    // Only layers, fills and pictures are written down. Saves, transforms, clips, strokes and
    // glyphs pass silently, so expectations don't depend on how the painter sets up its
    // coordinates.
    std::vector<std::string> calls;
    void save() override {}
    void restore() override {}
    void transform(const Affine&) override {}
    void clip(const Rect&) override {}
    void beginLayer(double opacity) override {
        // std::to_string gives six decimals, so 0.5 becomes "0.500000" and is cut to "0.50".
        calls.push_back("layer " + std::to_string(opacity).substr(0, 4));
    }
    void endLayer() override { calls.push_back("end layer"); }
    // The red value alone is recorded, which lets a test number its pictures by colour; see
    // filled().
    void fill(const Path&, Color c) override { calls.push_back("fill " + std::to_string(c.r)); }
    void stroke(const Path&, Color, double) override {}
    void picture(std::string_view art, const Rect&) override { calls.push_back("art " + std::string(art)); }
    void glyphs(const GlyphRun&) override {}
};

std::shared_ptr<const Symbol> filled(std::uint8_t red) {
    auto def = std::make_shared<PictureDef>();
    def->box = Rect::fromSize(0, 0, 10, 10);
    def->fill = Color{red, 0, 0, 255};
    return std::make_shared<PictureSymbol>(def);
}

using StageDrawing = StageFixture;

// Opacity 0 leaves out the content altogether, with neither a layer nor its fill of 2. The one at
// 0.5 gets a layer round its own drawing, and the opaque ones are drawn straight onto the canvas.
TEST_F(StageDrawing, PaintsBackToFrontAndLayersOnlyWhatIsTranslucent) {
    auto art = std::make_shared<PictureDef>();
    art->art = "car";
    Transform half, hidden;
    half.alpha = 0.5;
    hidden.alpha = 0;
    startRoot(1, {place("", filled(1), 1, 1), place("", filled(2), 1, 1, hidden),
                  place("", filled(3), 1, 1, half), place("", std::make_shared<PictureSymbol>(art), 1, 1)});
    RecordingCanvas canvas;
    stage->draw(canvas);
    EXPECT_EQ(canvas.calls,
              (std::vector<std::string>{"fill 1", "layer 0.50", "fill 3", "end layer", "art car"}));
}

// A node three clips deep is asked for its bounds by each of its owners as they are
// drawn: a walk works them out once, the next walk anew (it may have moved between),
// and outside a walk every call asks again.
// A leaf that counts how often its content's bounds are asked for.
struct CountedBounds : Symbol {
    // Public and mutable: the const instantiate() hands out a reference to it, and tests set it
    // back to 0 before the step they measure.
    mutable int asked = 0;
    struct Node : DisplayObject {
        Node(Stage& s, int& asked) : DisplayObject(s, "counted"), asked_(asked) {}
        const char* kindName() const override { return "picture"; }
        std::optional<Rect> contentBounds() const override {
            ++asked_;
            return Rect::fromSize(0, 0, 10, 10);
        }
        int& asked_;
    };
    std::unique_ptr<DisplayObject> instantiate(Stage& s) const override {
        return std::make_unique<Node>(s, asked);
    }
};

// The leaf sits in three nested clips, each of which needs its bounds during a draw. Without a
// shared result the count would grow with the depth; with it, one draw asks once.
TEST_F(StageDrawing, AWalkWorksOutEachNodesBoundsOnce) {
    auto counted = std::make_shared<CountedBounds>();
    auto inner = addClip("Inner", 1, {place("leaf", counted, 1, 1)});
    auto middle = addClip("Middle", 1, {place("inner", inner, 1, 1)});
    startRoot(1, {place("middle", middle, 1, 1, at(5, 5))});
    RecordingCanvas canvas;
    counted->asked = 0;
    stage->draw(canvas);
    EXPECT_EQ(counted->asked, 1);
    find("middle")->setX(50);
    // Reset after the move, because the move itself asks for the bounds to work out what it
    // damages.
    counted->asked = 0;
    stage->draw(canvas);
    EXPECT_EQ(counted->asked, 1);
    EXPECT_EQ(stage->root()->bounds()->x0, 50);
    (void)stage->root()->bounds();
    // One from the draw and one from each of the two direct calls, which share nothing with each
    // other or with the draw.
    EXPECT_EQ(counted->asked, 3);
}

TEST_F(StageDrawing, AFrameOfSeveralWalksAndAMoveWorkOutTheBoundsOnce) {
    auto counted = std::make_shared<CountedBounds>();
    auto inner = addClip("Inner", 1, {place("leaf", counted, 1, 1)});
    startRoot(1, {place("inner", inner, 1, 1, at(5, 5))});
    RecordingCanvas canvas;
    counted->asked = 0;
    {
        // A frame drawn a rectangle at a time.
        const Stage::Frame frame(*stage);
        stage->draw(canvas);
        stage->draw(canvas);
    }
    EXPECT_EQ(counted->asked, 1);
    stage->draw(canvas);
    EXPECT_EQ(counted->asked, 2);
    // What a move damages, before and after, is the same bounds placed twice.
    (void)stage->takeDamage();
    counted->asked = 0;
    // The content is 10 wide and goes from x 5 to x 50, so it spans 5 to 15 before and 50 to 60
    // after. With a margin of 3 the damage starts at 2 and ends at 63, and the two places are far
    // enough apart to stay separate.
    find("inner")->setX(50);
    EXPECT_EQ(counted->asked, 1);
    const auto damage = stage->takeDamage();
    ASSERT_EQ(damage.rects.size(), 2U);
    EXPECT_NEAR(damage.rects[0].x0, 2, 1e-9);   // where it was, padded
    EXPECT_NEAR(damage.rects[1].x1, 63, 1e-9);  // where it is
}

TEST_F(StageDrawing, NothingToRedrawWhenNothingChanged) {
    // Each content changes what is drawn: a spinner whose frame 2 shows a box, a
    // button with a face of its own under the pointer, a root whose frame 2 adds a box.
    auto spinner = addClip("Spinner", 2, {place("", box(Rect::fromSize(0, 0, 10, 10)), 2, 2)});
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)},
                                    {bits(ButtonState::Over), Rect::fromSize(0, 0, 100, 50)}}));
    Clip& root =
        startRoot(2, {place("spin", spinner, 1, 2), place("btn", lib.symbol("Btn"), 1, 2, at(100, 100)),
                      place("", box(Rect::fromSize(300, 300, 20, 20)), 2, 2)});
    // Both clips are stopped so that a tick on its own has nothing to change.
    root.stop();
    find<Clip>("spin")->stop();
    // The first picture has not been drawn yet, so the stage starts out dirty. Taking the flag
    // here clears it for the cases below.
    EXPECT_TRUE(stage->takeDirty());
    struct Case {
        const char* what;
        std::function<void()> act;
        bool dirty;
    };
    // The cases share one stage and run in order, each taking the flag it may have raised. Doing
    // something is not enough to be dirty: a jump to the current frame and a move to the current
    // position leave the picture as it was.
    const Case cases[] = {
        {"a tick with every clip stopped", [&] { stage->tick(); }, false},
        {"the pointer moving over nothing",
         [&] {
             stage->pointerMove({10, 10});
         },
         false},
        {"a jump onto the frame it stands on", [&] { root.gotoAndStop(1); }, false},
        {"moving to where it already is", [&] { find("btn")->setPosition(100, 100); }, false},
        {"hovering a button",
         [&] {
             stage->pointerMove({150, 125});
         },
         true},
        {"moving a content", [&] { find("btn")->setX(120); }, true},
        {"a tick with a clip playing", [&] { find<Clip>("spin")->play(), stage->tick(); }, true},
        {"a jump to another frame", [&] { root.gotoAndStop(2); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(stage->takeDirty(), c.dirty);
    }
}

// ---------------------------------------------------------------------------
// The layout's keyed motion, and code taking an instance over.

using StageMotion = StageFixture;

// A key's ease shapes the stretch that begins at it. The first stretch is linear, so frame 2 is a
// quarter of the way: x 25 and alpha 1 - 0.5 / 4 = 0.875. The second is eased in, so at frame 7,
// half time, a quarter is done: x 100 + 25 and rotation 90 / 4 = 22.5.
TEST_F(StageMotion, KeyedMotionIsInterpolatedWithEachKeysEase) {
    auto counted = std::make_shared<CountingSymbol>();
    Placement p = place("probe", counted, 1, 9);
    Transform k1 = at(0, 10), k5 = at(100, 10), k9 = at(200, 10);
    k5.alpha = 0.5;
    k9.alpha = 0.25;
    k9.rotation = 90;
    k5.scaleX = 2;
    k9.scaleX = 4;
    p.keys = {{1, k1, Ease::Linear}, {5, k5, Ease::In}, {9, k9, Ease::Linear}};
    Clip& root = startRoot(9, {p});
    struct Case {
        int frame;
        double x, alpha, rotation, scaleX;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 1},       {2, 25, 0.875, 0, 1.25},     {3, 50, 0.75, 0, 1.5},
        {5, 100, 0.5, 0, 2},   {7, 125, 0.4375, 22.5, 2.5},  // eased in: a quarter of the way at half time
        {9, 200, 0.25, 90, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        root.gotoAndStop(c.frame);
        const Transform& t = find("probe")->transform();
        EXPECT_DOUBLE_EQ(t.x, c.x);
        EXPECT_DOUBLE_EQ(t.y, 10);
        EXPECT_DOUBLE_EQ(t.alpha, c.alpha);
        EXPECT_DOUBLE_EQ(t.rotation, c.rotation);
        EXPECT_DOUBLE_EQ(t.scaleX, c.scaleX);
    }
    // Playing follows the keys too.
    root.gotoAndPlay(1);
    stage->tick();
    stage->tick();
    EXPECT_DOUBLE_EQ(find("probe")->transform().x, 50);
    // None of the jumps left the range 1 to 9, so the same instance followed the keys all along.
    EXPECT_EQ(counted->made(), 1);
}

TEST_F(StageMotion, EveryEaseShapesTheMotionBetweenTwoKeys) {
    struct Case {
        Ease ease;
        double quarter, half, threeQuarters;
    };
    const Case cases[] = {
        {Ease::Linear, 25, 50, 75},
        {Ease::In, 6.25, 25, 56.25},
        {Ease::Out, 43.75, 75, 93.75},
        {Ease::InOut, 12.5, 50, 87.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.ease));
        Placement p;
        p.keys = {{3, at(0, 0), c.ease}, {7, at(100, 0), Ease::Linear}};
        EXPECT_DOUBLE_EQ(p.at(1).x, 0);  // before the first key: held there
        EXPECT_DOUBLE_EQ(p.at(4).x, c.quarter);
        EXPECT_DOUBLE_EQ(p.at(5).x, c.half);
        EXPECT_DOUBLE_EQ(p.at(6).x, c.threeQuarters);
        EXPECT_DOUBLE_EQ(p.at(9).x, 100);  // after the last: held there
    }
}

// The keys run from (0, 0) on frame 1 to (100, 40) on frame 5, so they give (25, 10) on frame 2
// and (75, 30) on frame 4. Setting one property by code freezes the whole transform: after
// setRotation the position stays at (25, 10) too.
TEST_F(StageMotion, CodeTakesAnInstanceAwayFromTheKeysUntilItIsMadeAgain) {
    auto counted = std::make_shared<CountingSymbol>();
    Placement p = place("probe", counted, 1, 5);
    p.keys = {{1, at(0, 0), Ease::Linear}, {5, at(100, 40), Ease::Linear}};
    Clip& root = startRoot(6, {p});

    struct Case {
        const char* what;
        std::function<void(DisplayObject&)> take;
        Transform expect;  // at frame 4, after the takeover on frame 2
    };
    Transform moved = at(-800, 10), scaled = at(25, 10), turned = at(25, 10), faded = at(25, 10);
    scaled.scaleX = 3;
    scaled.scaleY = 0.5;
    turned.rotation = 45;
    faded.alpha = 0.3;
    const Case cases[] = {
        {"setPosition", [](DisplayObject& o) { o.setPosition(-800, 10); }, moved},
        {"setX", [](DisplayObject& o) { o.setX(25); }, at(25, 10)},
        {"setY to where it already is", [](DisplayObject& o) { o.setY(10); }, at(25, 10)},
        {"setScale", [](DisplayObject& o) { o.setScale(3, 0.5); }, scaled},
        {"setRotation", [](DisplayObject& o) { o.setRotation(45); }, turned},
        {"setAlpha", [](DisplayObject& o) { o.setAlpha(0.3); }, faded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.gotoAndPlay(2);  // x 25, y 10
        c.take(*find("probe"));
        stage->tick();
        stage->tick();
        ASSERT_EQ(root.currentFrame(), 4);
        EXPECT_EQ(find("probe")->transform(), c.expect);
        // Frame 6 is past the content's range of 1 to 5, so the instance that code had taken over
        // is discarded here.
        root.gotoAndStop(6);
        root.gotoAndStop(4);  // made again: the keys drive it once more
        EXPECT_EQ(find("probe")->transform(), at(75, 30));
    }
}

// Compared exactly, not nearly. Opacity kept as a byte would fail: 0.3 of 255 is 76.5, and neither
// 76 / 255 nor 77 / 255 reads back as 0.3.
TEST_F(StageMotion, OpacityReadsBackExactly) {
    auto counted = std::make_shared<CountingSymbol>();
    startRoot(1, {place("probe", counted, 1, 1)});
    auto* probe = find("probe");
    for (double a : {0.0, 0.3, 1.0 / 3.0, 0.999, 0.5, 1.0}) {
        probe->setAlpha(a);
        EXPECT_EQ(probe->alpha(), a);
        EXPECT_EQ(probe->transform().alpha, a);
    }
}

using StageDamage = StageFixture;

// Only what changed is redrawn: the old and new place of a moving content, a
// content coming or going, a face changing under the pointer.
TEST_F(StageDamage, TheDamageIsWhereTheChangeIs) {
    lib.addButton(buttonDef("Btn", {{allButtonStates, Rect::fromSize(0, 0, 100, 50)},
                                    {bits(ButtonState::Over), Rect::fromSize(0, 0, 100, 50)}}));
    Clip& root = startRoot(2, {place("car", box(Rect::fromSize(0, 0, 20, 10)), 1, 2, at(100, 100)),
                               place("btn", lib.symbol("Btn"), 1, 2, at(400, 300)),
                               place("flag", box(Rect::fromSize(0, 0, 30, 30)), 2, 2, at(600, 50))});
    root.stop();
    // Taking the damage also clears it, which the empty result of the second call shows. Each
    // later call therefore covers one change only.
    EXPECT_TRUE(stage->takeDamage().full) << "the first frame is drawn whole";
    EXPECT_TRUE(stage->takeDamage().empty());

    // True only if a single rectangle covers all of `r`; an area pieced together from two of them
    // doesn't count.
    const auto within = [](const Stage::Damage& d, Rect r) {
        for (const Rect& x : d.rects)
            if (x.x0 <= r.x0 && x.y0 <= r.y0 && x.x1 >= r.x1 && x.y1 >= r.y1) return true;
        return false;
    };
    // Adds the rectangles up and counts overlaps twice. The limits below use it to show that the
    // damage stays close to the change and doesn't spread over the stage.
    const auto area = [](const Stage::Damage& d) {
        double a = 0;
        for (const Rect& r : d.rects) a += r.width() * r.height();
        return a;
    };

    find("car")->setX(130);
    auto d = stage->takeDamage();
    ASSERT_FALSE(d.full);
    EXPECT_TRUE(within(d, Rect::fromSize(100, 100, 20, 10))) << "the car's old place";
    EXPECT_TRUE(within(d, Rect::fromSize(130, 100, 20, 10))) << "the car's new place";
    // The car is 20 by 10, and its two places span 50 by 10 together. The limit leaves room for a
    // margin, whether the places are kept apart or joined.
    EXPECT_LT(area(d), 60 * 20);

    stage->pointerMove({450, 320});
    d = stage->takeDamage();
    EXPECT_TRUE(within(d, Rect::fromSize(400, 300, 100, 50)));
    EXPECT_LT(area(d), 110 * 60);

    root.gotoAndStop(2);
    d = stage->takeDamage();
    EXPECT_TRUE(within(d, Rect::fromSize(600, 50, 30, 30)));
    EXPECT_LT(area(d), 40 * 40);

    // Put away off the stage: only its old place is redrawn.
    find("flag")->setPosition(-800, -800);
    d = stage->takeDamage();
    EXPECT_TRUE(within(d, Rect::fromSize(600, 50, 30, 30)));
    EXPECT_LT(area(d), 40 * 40);

    // Moved a pixel at a time, eight times before the frame (each move damages its
    // old and new place): the path it covered with one margin round it, not a margin
    // more for every rectangle folded in. And beside it, a second item's damage stays
    // apart, not folded in because the first had grown into it.
    for (int i = 1; i <= 8; ++i) find("car")->setX(130 + i);
    find("btn")->setPosition(175, 100);
    d = stage->takeDamage();
    EXPECT_TRUE(within(d, Rect::fromSize(130, 100, 28, 10)));
    EXPECT_TRUE(within(d, Rect::fromSize(175, 100, 100, 50)));
    // The path runs from x 130 to 158, so 28 by 10. The 6 is a margin of 3 on either side, added
    // once for the path and once for each of the button's two places.
    EXPECT_LE(area(d), (28 + 6) * (10 + 6) + 2 * (100 + 6) * (50 + 6));
    EXPECT_EQ(d.rects.size(), 3u) << "the car's path, the button's old place and its new one";
}

// A change drawn inside a clip (a page in its page area) damages nothing past the
// clip, its antialiased edge included, however often it comes before the frame.
TEST_F(StageDamage, AChangeInsideAClipDamagesNothingPastIt) {
    startRoot(1, {}).stop();
    (void)stage->takeDamage();
    const Rect clip = Rect::fromSize(200, 200, 100, 80);
    // Each rectangle spans more than the clip in both directions, so each is cut down to the clip
    // itself. Eight of them come to one rectangle of exactly that size, with no margin beyond it.
    for (int i = 0; i < 8; ++i) stage->damage(Rect::fromSize(150 + i, 190, 200, 120), clip);
    const auto clipped = stage->takeDamage();
    ASSERT_EQ(clipped.rects.size(), 1u);
    EXPECT_EQ(clipped.rects[0], clip);
    stage->damage(Rect::fromSize(400, 400, 50, 50), clip);
    EXPECT_TRUE(stage->takeDamage().empty()) << "all of it outside its clip";
}

// A scroll moves the pixels a clip shows: a change already taken inside the clip moves
// with them (its pixels are stale wherever they land), one outside stays where it is, and
// two scrolls before a frame add up. Two clips moving at once are both drawn anew.
TEST_F(StageDamage, AShiftCarriesTheDamageInsideItsClip) {
    startRoot(1, {}).stop();
    (void)stage->takeDamage();
    const Rect clip = Rect::fromSize(100, 100, 400, 300);
    const auto covers = [](const Stage::Damage& d, Rect r) {
        for (const Rect& x : d.rects)
            if (x.x0 <= r.x0 && x.y0 <= r.y0 && x.x1 >= r.x1 && x.y1 >= r.y1) return true;
        return false;
    };

    // The first rectangle lies inside the clip, the second outside it, and the third has only the
    // part from (100, 380) to (130, 400) inside.
    stage->damage(Rect::fromSize(200, 200, 20, 10));
    stage->damage(Rect::fromSize(600, 50, 20, 10));
    stage->damage(Rect::fromSize(90, 380, 40, 40));  // across the clip's bottom left corner
    stage->shift(clip, 0, -30);
    // Adds up with the shift before it to (5, -40). The first rectangle is carried from (200, 200)
    // to (205, 160), and the inner part of the third from (100, 380) to (105, 340).
    stage->shift(clip, 5, -10);
    auto d = stage->takeDamage();
    ASSERT_FALSE(d.full);
    ASSERT_TRUE(d.shift);
    EXPECT_EQ(d.shift->clip, clip);
    EXPECT_DOUBLE_EQ(d.shift->dx, 5);
    EXPECT_DOUBLE_EQ(d.shift->dy, -40);
    EXPECT_TRUE(covers(d, Rect::fromSize(200, 200, 20, 10))) << "where it was";
    EXPECT_TRUE(covers(d, Rect::fromSize(205, 160, 20, 10))) << "where its pixels went";
    EXPECT_TRUE(covers(d, Rect::fromSize(600, 50, 20, 10))) << "outside the clip, unmoved";
    EXPECT_FALSE(covers(d, Rect::fromSize(605, 10, 20, 10))) << "outside the clip, not carried";
    EXPECT_TRUE(covers(d, Rect::fromSize(105, 340, 25, 20))) << "its part inside the clip, carried";

    stage->shift(clip, 0, 20);
    // A frame carries at most one shift. A second one with a different clip turns both into plain
    // damage over their whole clips.
    stage->shift(Rect::fromSize(600, 100, 100, 100), 0, 20);
    d = stage->takeDamage();
    EXPECT_FALSE(d.shift) << "two places moving at once";
    EXPECT_TRUE(covers(d, clip));
    EXPECT_TRUE(covers(d, Rect::fromSize(600, 100, 100, 100)));

    // With the whole frame due to be drawn anew, the shift that follows is dropped.
    stage->markDirty();
    stage->shift(clip, 0, 20);
    d = stage->takeDamage();
    EXPECT_TRUE(d.full);
    EXPECT_FALSE(d.shift) << "a whole frame moves nothing";
}

}  // namespace
}  // namespace stage

namespace {

// Keeps the lines without a lock, so it suits only reports made on the thread that reads them.
struct ToldLines : stage::Diagnostics {
    std::vector<std::string> lines;
    void report(std::string_view line) override { lines.emplace_back(line); }
};

// Opens nothing: every request throws, as a source with a fault of its own would.
struct ThrowingSource : stage::ContentSource {
    stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest&,
                                                              std::stop_token) override {
        throw std::runtime_error("disk on fire");
    }
};

}  // namespace

// A job that throws on a worker is told on the main thread, and the queue goes on
// with the next; a loader whose source throws fails that load, naming it.
TEST(BackgroundWork, AJobOrASourceThatThrowsIsToldAndNothingEnds) {
    ToldLines told;
    // With a single worker the third job can run only if that worker survives the two that throw.
    // The queue is given the address of `told`, which is declared first and so outlives it.
    stage::WorkQueue queue(1, &told);
    bool ranAfter = false;
    queue.submit("reading the atlas", [](const std::stop_token&) -> stage::WorkQueue::Delivery {
        throw std::runtime_error("no memory");
    });
    // An int is no std::exception and has no message, so the report names the job and stops there.
    queue.submit("counting", [](const std::stop_token&) -> stage::WorkQueue::Delivery { throw 42; });
    queue.submit("the next", [&](const std::stop_token&) -> stage::WorkQueue::Delivery {
        // The returned function runs inside deliver() on this thread, so a plain bool is enough
        // for the flag.
        return [&] { ranAfter = true; };
    });
    // The time limit turns a stuck worker into a failure instead of a test that hangs.
    ASSERT_TRUE(queue.waitUntilCompleted(std::chrono::seconds(10)));
    // Failed jobs count as well: what they deliver is the report of their failure, which is why
    // `told` is read only after this call.
    EXPECT_EQ(queue.deliver(), 3u);
    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(told.lines, (std::vector<std::string>{"the background job reading the atlas failed: no memory",
                                                    "the background job counting failed"}));

    stage::Library lib;
    ThrowingSource source;
    ToldLines stageTold;
    stage::Stage stage(lib, {.diagnostics = &stageTold, .work = &queue, .content = &source}, 100, 100);
    stage::ContentLoader loader(stage);
    loader.load({.url = "tessaly/1.svg"});
    ASSERT_TRUE(queue.waitUntilCompleted(std::chrono::seconds(10)));
    queue.deliver();
    EXPECT_EQ(loader.state(), stage::ContentLoader::State::Failed);
    // A failed load is reported to the stage's diagnostics, not the queue's, and the line starts
    // with the address that was requested.
    EXPECT_EQ(stageTold.lines, std::vector<std::string>{"tessaly/1.svg: cannot be loaded: disk on fire"});
}

// One piece of work in parts: each part runs once, on the caller and the free workers;
// with every worker held by a job the caller does them all rather than wait; nothing
// is left to deliver; what a part throws comes back to the caller.
TEST(BackgroundWork, ForEachRunsEveryPartOnceAndNeverWaitsForABusyWorker) {
    stage::WorkQueue queue(2);
    std::vector<std::atomic<int>> runs(200);
    std::set<std::thread::id> threads;
    // Guards the set of thread ids only; the run counters are atomic and need no lock.
    std::mutex mutex;
    queue.forEach(runs.size(), [&](std::size_t i) {
        ++runs[i];
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        // Outside the lock, so the threads really overlap. Without the pause the caller could
        // finish all 200 parts before a worker wakes up, and only one thread would be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (const auto& r : runs) EXPECT_EQ(r, 1);
    EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(queue.underWay(), 0u);

    // Keeps both jobs spinning until the test lets them go. `held` tells when both workers are
    // really taken; before that, one of them could still pick up a part.
    std::atomic<bool> release = false;
    std::atomic<int> held = 0;
    for (int i = 0; i < 2; ++i)
        queue.submit("holding a worker", [&](const std::stop_token&) -> stage::WorkQueue::Delivery {
            ++held;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {};
        });
    while (held < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<int> done = 0;
    const auto caller = std::this_thread::get_id();
    // A part counts 1 on the caller and 100 elsewhere, so 16 parts sum to 16 only if the caller
    // ran them all. A single part on a worker would make it 115.
    queue.forEach(16, [&](std::size_t) { done += std::this_thread::get_id() == caller ? 1 : 100; });
    EXPECT_EQ(done, 16);
    // Has to come before the wait, since the two jobs end only once this is set.
    release = true;
    ASSERT_TRUE(queue.waitUntilCompleted(std::chrono::seconds(10)));
    // A job that returns an empty delivery is still counted as delivered.
    EXPECT_EQ(queue.deliver(), 2u);

    EXPECT_THROW(queue.forEach(8,
                               [](std::size_t i) {
                                   if (i == 5) throw std::runtime_error("torn band");
                               }),
                 std::runtime_error);
}

namespace {

// What it opens records the thread that frees it.
struct Freeing : stage::LoadedContent {
    explicit Freeing(std::atomic<std::thread::id>& freedOn) : freedOn(freedOn) {}
    ~Freeing() override { freedOn = std::this_thread::get_id(); }
    std::unique_ptr<stage::DisplayObject> build(stage::Stage& stage,
                                                const std::optional<stage::Rect>&) override {
        return std::make_unique<stage::Container>(stage, std::make_shared<stage::ClipDef>());
    }
    // Belongs to the source, not to this object, so it can still be read after the content is
    // gone. Atomic because a worker may write it while the main thread reads.
    std::atomic<std::thread::id>& freedOn;
};

// Each load gets a new Freeing that writes into the same field, so the field tells about the one
// destroyed last.
struct FreeingSource : stage::ContentSource {
    stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest&,
                                                              std::stop_token) override {
        return std::unique_ptr<stage::LoadedContent>(std::make_unique<Freeing>(freedOn));
    }
    std::atomic<std::thread::id> freedOn;
};

}  // namespace

// A page let go on a worker is freed there, its loader emptied at once; a module is
// freed where its code ran, on the main thread, whatever the caller asks.
TEST(BackgroundWork, APageLetGoIsFreedOnAWorkerAndAModuleNever) {
    stage::WorkQueue queue(1);
    stage::Library lib;
    FreeingSource source;
    stage::Stage stage(lib, {.work = &queue, .content = &source}, 100, 100);
    const auto main = std::this_thread::get_id();
    for (const auto kind : {stage::LoadRequest::Kind::Page, stage::LoadRequest::Kind::Module}) {
        SCOPED_TRACE(kind == stage::LoadRequest::Kind::Page ? "page" : "module");
        stage::ContentLoader loader(stage);
        loader.load({.url = "tessaly/1.svg", .kind = kind});
        ASSERT_TRUE(queue.waitUntilCompleted(std::chrono::seconds(10)));
        queue.deliver();
        ASSERT_EQ(loader.state(), stage::ContentLoader::State::Loaded);
        // Back to the id that stands for no thread, so whatever is read later was written after
        // this line.
        source.freedOn = std::thread::id{};
        loader.unload(stage::ContentLoader::Freed::OnAWorker);
        // Checked before waiting for the worker: the loader is empty as soon as unload() returns,
        // whether or not the content has been freed yet.
        EXPECT_EQ(loader.state(), stage::ContentLoader::State::Empty);
        EXPECT_TRUE(loader.children().empty());
        ASSERT_TRUE(queue.waitUntilCompleted(std::chrono::seconds(10)));
        queue.deliver();
        // Shows that the content was freed at all. The unset id also differs from the main
        // thread's, so without this check a page that was never freed would pass the next one.
        EXPECT_NE(source.freedOn.load(), std::thread::id{});
        if (kind == stage::LoadRequest::Kind::Page)
            EXPECT_NE(source.freedOn.load(), main);
        else
            EXPECT_EQ(source.freedOn.load(), main);
    }
}
