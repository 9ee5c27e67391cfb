#pragma once
// The window's main loop, apart from SDL's queue and clock so that a test can drive it
// without a display: events in, one host step per tick of the frame clock, and at most
// one frame shown per tick, however fast the pointer sends its events.

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/Presenter.h"
#include "app/SdlServices.h"
#include "app/Session.h"
#include "app/WindowInput.h"

namespace app {

// Where the loop's events come from: SDL's queue in the window, a list in tests.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event, waiting up to `timeoutMs` milliseconds for one (0: only what is queued).
    virtual bool next(SDL_Event& e, int timeoutMs) = 0;
    // The next of the events the last call of next() took in, without asking the system
    // for more (they come with the next round).
    virtual bool queued(SDL_Event& e) { return next(e, 0); }
    // From any thread: a waiting next() returns, with an event the input ignores.
    virtual void wake() = 0;
};

// Monotonic time, in nanoseconds from any fixed point.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    virtual std::int64_t nowNs() = 0;
};

class SdlEvents : public EventSource {
public:
    SdlEvents();
    bool next(SDL_Event& e, int timeoutMs) override;
    bool queued(SDL_Event& e) override;
    void wake() override;

private:
    Uint32 wakeType_;
};

class SteadyClock : public LoopClock {
public:
    std::int64_t nowNs() override;
};

class WindowLoop {
public:
    // Everything given must outlive the loop. Loads completing in `session` wake `events`.
    WindowLoop(Session& session, WindowInput& input, Presenter& presenter, SdlPlatform& platform,
               EventSource& events, LoopClock& clock);
    ~WindowLoop();
    WindowLoop(const WindowLoop&) = delete;
    WindowLoop& operator=(const WindowLoop&) = delete;

    // Called after each round that ticked (the sound lets its idle device go).
    std::function<void()> afterTick;

    // Draws and shows the whole frame at once (the first one goes up before any tick).
    void showWhole();
    // One round: waits for events or the next tick, handles the events, delivers finished
    // loads, steps the clock when due, and shows what changed. False once the loop is over
    // (the window was closed or the lesson quit).
    bool step();
    // Rounds until the loop is over.
    void run();

    // Frames handed to the presenter so far.
    std::uint64_t framesShown() const { return shown_; }
    // Mouse moves handed to the lesson so far, and those a later one stood in for.
    std::uint64_t movesHandled() const { return movesHandled_; }
    std::uint64_t movesMerged() const { return movesMerged_; }

private:
    // Handles `e`, or holds a mouse move back for the tick; false when it was held.
    bool take(const SDL_Event& e);
    void handleHeldMove();
    void handle(const SDL_Event& e);
    void show(bool whole);
    bool over() const { return closed_ || platform_.quitRequested(); }

    Session& session_;
    WindowInput& input_;
    Presenter& presenter_;
    SdlPlatform& platform_;
    EventSource& events_;
    LoopClock& clock_;
    std::int64_t nextTick_;
    bool closed_ = false;
    std::uint64_t shown_ = 0;
    // The latest mouse move not yet handed on: what the pointer changes is drawn once a
    // tick, so only where it is then counts.
    std::optional<SDL_Event> heldMove_;
    std::uint64_t movesHandled_ = 0, movesMerged_ = 0;
};

}  // namespace app
