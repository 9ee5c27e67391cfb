#include "app/WindowLoop.h"

#include <chrono>

#include "shell/Lesson.h"

namespace app {

namespace {

constexpr std::int64_t tickNs = 1'000'000'000 / shell::frameRate;

}  // namespace

SdlEvents::SdlEvents() : wakeType_(SDL_RegisterEvents(1)) {}

bool SdlEvents::next(SDL_Event& e, int timeoutMs) {
    return timeoutMs > 0 ? SDL_WaitEventTimeout(&e, timeoutMs) != 0 : SDL_PollEvent(&e) != 0;
}

bool SdlEvents::queued(SDL_Event& e) {
    // SDL_PollEvent would read the display's connection again for every event.
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

void SdlEvents::wake() {
    if (wakeType_ == Uint32(-1)) return;  // the next tick shows it instead
    SDL_Event e{};
    e.type = wakeType_;
    SDL_PushEvent(&e);
}

std::int64_t SteadyClock::nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WindowLoop::WindowLoop(Session& session, WindowInput& input, Presenter& presenter, SdlPlatform& platform,
                       EventSource& events, LoopClock& clock)
    : session_(session),
      input_(input),
      presenter_(presenter),
      platform_(platform),
      events_(events),
      clock_(clock),
      nextTick_(clock.nowNs() + tickNs) {
    session_.work().setWakeup([&events] { events.wake(); });
}

WindowLoop::~WindowLoop() { session_.work().setWakeup({}); }

void WindowLoop::showWhole() { show(true); }

void WindowLoop::show(bool whole) {
    if (whole) presenter_.resized();
    const auto changed = session_.present(whole ? Session::Redraw::Whole : Session::Redraw::Changed);
    if (changed.empty()) return;
    presenter_.present(session_.renderer(), changed);
    ++shown_;
}

bool WindowLoop::take(const SDL_Event& e) {
    // Only moves follow moves: every other event (a press, a release, a key, a finger)
    // is handled in its turn, after the move before it. A node that must hear every move
    // (a press that may still be a tap) gets each one.
    if (e.type == SDL_MOUSEMOTION && e.motion.which != SDL_TOUCH_MOUSEID &&
        !session_.stage().takesEveryMove()) {
        if (heldMove_) ++movesMerged_;
        heldMove_ = e;
        return false;
    }
    handleHeldMove();
    handle(e);
    return true;
}

void WindowLoop::handleHeldMove() {
    if (!heldMove_) return;
    const SDL_Event move = *heldMove_;
    heldMove_.reset();
    handle(move);
}

void WindowLoop::handle(const SDL_Event& e) {
    if (e.type == SDL_MOUSEMOTION) ++movesHandled_;
    switch (e.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_KEYDOWN:
            // A view over the lesson closes before full screen is left.
            if (e.key.keysym.sym == SDLK_ESCAPE) {
                if (!session_.stage().keyDown({stage::KeyId::Escape})) platform_.leaveFullScreen();
            } else if (e.key.keysym.sym == SDLK_F11)
                platform_.toggleFullScreen();
            else
                input_.handle(e);
            break;
        default:
            input_.handle(e);
            break;
    }
}

bool WindowLoop::step() {
    if (over()) return false;
    const std::int64_t now = clock_.nowNs();
    // Rounded up: waking a fraction of a millisecond early would poll in a loop until
    // the tick is due.
    const int waitMs = now >= nextTick_ ? 0 : int((nextTick_ - now + 999'999) / 1'000'000);
    SDL_Event e;
    bool acted = false;
    if (events_.next(e, waitMs)) {
        do acted = take(e) || acted;
        while (!over() && events_.queued(e));
    }
    if (over()) return false;
    // A finished load is shown at once, not a tick later.
    const bool delivered = session_.work().deliver() > 0;

    // Fixed-rate clock; after a stall (a dragged window, a sleeping laptop) skip ahead
    // rather than replaying a burst of ticks.
    const std::int64_t t = clock_.nowNs();
    // Nothing came but a move, held for the tick: the mouse's event rate costs no more.
    if (!acted && !delivered && t < nextTick_) return true;
    if (t >= nextTick_) handleHeldMove();
    if (over()) return false;
    int caught = 0;
    while (t >= nextTick_ && caught < 4 && !over()) {
        session_.advance();
        nextTick_ += tickNs;
        ++caught;
    }
    if (t >= nextTick_) nextTick_ = t + tickNs;
    if (over()) return false;

    if (caught > 0) {
        input_.afterTick();
        if (afterTick) afterTick();
    } else {
        input_.updateCursor();
    }
    // Cheap, and catches a change of density that came without an event of its own.
    input_.fitDrawable();
    const bool whole = input_.takeRedraw();
    // What the pointer and the keys changed waits for the tick: drawing on every event
    // would make a drag cost as much as the mouse's event rate.
    if (caught > 0 || whole || delivered) show(whole);
    return true;
}

void WindowLoop::run() {
    while (step()) {
    }
}

}  // namespace app
