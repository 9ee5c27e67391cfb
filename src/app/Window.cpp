#include "app/Window.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Assets.h"
#include "app/Presenter.h"
#include "app/SdlServices.h"
#include "app/Session.h"
#include "app/SingleCopy.h"
#include "app/WindowInput.h"
#include "app/WindowLoop.h"
#include "app/WindowPlacement.h"
#include "app/WindowSystem.h"
#include "shell/Behaviours.h"

namespace app {

namespace {

struct VideoSession {
    bool ok = false;
    VideoSession() { ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~VideoSession() { SDL_Quit(); }
};

// Every fault goes to standard error as it comes, from the thread that assembles the
// lesson as from SDL's; the first few are kept for the one message a pupil sees when the
// lesson cannot start.
class StartDiagnostics : public stage::Diagnostics {
public:
    void report(std::string_view line) override {
        const std::lock_guard lock(mutex_);
        stage::stderrDiagnostics().report(line);
        if (kept_.size() < 4) kept_.emplace_back(line);
    }
    std::vector<std::string> kept() const {
        const std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> kept_;
};

// The lesson assembled and on its first frame, or why not (reported already).
struct Assembled {
    std::unique_ptr<Session> session;
    bool started = false;
};

// On screen, not only on standard error, which a pupil starting from the menu never sees.
// Plain ASCII around the messages: SDL's X11 box draws with core fonts, which turn
// Arabic and bullets into noise.
int cannotStart(SDL_Window* window, const StartDiagnostics& told) {
    std::string text = "The lesson cannot start:\n\n";
    for (const auto& line : told.kept()) text += "- " + line + "\n";
    text +=
        "\nThe full messages went to the program's standard error (the terminal it was started "
        "from, or the system log).";
    if (window) SDL_HideWindow(window);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "The lesson cannot start", text.c_str(), nullptr) != 0)
        std::fprintf(stderr, "lesson: the lesson cannot start, and it could not say so on screen (%s)\n",
                     SDL_GetError());
    return 1;
}

}  // namespace

int runWindow(const Options& options) {
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Touch and mouse are handled apart; synthetic copies would click twice.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    StartDiagnostics diagnostics;
    const SdlLogRoute sdlLog = prepareSdl(diagnostics);
    const WindowMode mode = options.kiosk      ? WindowMode::Kiosk
                            : options.windowed ? WindowMode::Windowed
                                               : WindowMode::FullScreen;
    const auto found = assetDir();
    const std::filesystem::path assets = found ? found.value() : std::filesystem::path();
    SdlSound sound(assets / "sounds", diagnostics);
    SdlPlatform platform(mode, options.osName.value_or(SDL_GetPlatform()), diagnostics);
    StderrLog log;
    SystemRandom random;
    // Most of SDL's start is spent waiting for the display's answers: the lesson is
    // assembled meanwhile, on a thread of its own that hands it over whole, before the
    // window is drawn into. Full screen asked for by its first frame waits for the window.
    std::future<Assembled> assembling;
    if (found)
        assembling = std::async(std::launch::async, [&] {
            Assembled a;
            a.session = std::make_unique<Session>(
                assets, stage::Services{&sound, &platform, &log, &random, &diagnostics});
            shell::setMuted(a.session->stage(), options.mute);
            a.started = a.session->start();
            return a;
        });
    VideoSession video;
    if (!video.ok) {
        diagnostics.report(std::string("no display could be opened (") + SDL_GetError() + ")");
        return 1;
    }
    // With no display SDL falls back to a driver that shows nothing; unless one was asked
    // for by name, the lesson would run unseen.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (!asked || !std::strstr(asked, driver)) {
            diagnostics.report("no display could be opened (SDL found only its " + std::string(driver) +
                               " driver)");
            return 1;
        }
    }

    // A driver that shows nothing shows no copy over another either.
    std::optional<SingleCopy> copy;
    if (const char* driver = SDL_GetCurrentVideoDriver();
        !driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) {
        copy.emplace(SingleCopy::defaultFile());
        if (copy->state() == SingleCopy::State::Taken) {
            const auto holder = copy->holdersWindow();
            diagnostics.report(holder && bringForward(*holder)
                                   ? "the lesson is already running; it was brought forward"
                                   : "the lesson is already running");
            return 0;
        }
        if (copy->state() == SingleCopy::State::Unavailable)
            diagnostics.report(copy->problem() + "; a second start would open a second lesson");
    }

    std::vector<ScreenRect> displays;
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i)
        if (SDL_Rect r; SDL_GetDisplayBounds(i, &r) == 0) displays.push_back({r.x, r.y, r.w, r.h});
    if (displays.empty()) displays.push_back({0, 0, 1024, 768});
    int px = 0, py = 0;
    SDL_GetGlobalMouseState(&px, &py);
    const DisplayChoice chosen = chooseDisplay(displays, options.display, ScreenPoint{px, py});
    if (!chosen.note.empty()) diagnostics.report(chosen.note);
    WindowPlaces places;
    places.display = displays[std::size_t(chosen.index)];
    SDL_Rect usable{};
    places.windowed = windowedRect(SDL_GetDisplayUsableBounds(chosen.index, &usable) == 0 && usable.w > 0
                                       ? ScreenRect{usable.x, usable.y, usable.w, usable.h}
                                       : places.display);
    places.byHand = !windowManagerRunning();

    // Made at its windowed place, the window is what a window manager gives back on leaving
    // full screen. Without a manager it is made over the display at once: asking for full
    // screen would wait in vain for an answer before the first frame.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    ScreenRect at = places.windowed;
    if (mode != WindowMode::Windowed) {
        if (places.byHand)
            at = places.display;
        else
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    Window window(SDL_CreateWindow("الدرس الخامس: النقل والمواصلات في مصر", at.x, at.y, at.w, at.h, flags));
    if (!window) {
        diagnostics.report(std::string("the window cannot be created (") + SDL_GetError() + ")");
        return cannotStart(nullptr, diagnostics);
    }
    if (copy) copy->tellWindow(windowId(window.get()));
    if (!found) {
        diagnostics.report(found.error());
        return cannotStart(window.get(), diagnostics);
    }
    // Handed over before the presenter is made, whose probe of the GPU sets the environment.
    Assembled assembled = assembling.get();
    platform.attach(window.get(), places);
    if (!assembled.started) return cannotStart(window.get(), diagnostics);
    Session& session = *assembled.session;
    auto presenter = Presenter::create(window.get(), diagnostics);
    if (!presenter) return cannotStart(window.get(), diagnostics);
    render::Renderer& renderer = session.renderer();
    presenter->bind(renderer);
    // Artwork is read when first drawn: the home screen needs a few files, not all of them.
    WindowInput input(
        window.get(), session.stage(), renderer,
        [&] {
            const SDL_Point size = presenter->drawableSize();
            return PixelSize{size.x, size.y};
        },
        [&](PixelSize) { presenter->resized(); });
    input.fitDrawable();

    const bool exitAfterFirstFrame = SDL_getenv("LESSON_EXIT_AFTER_FIRST_FRAME") != nullptr;
    SdlEvents sdlEvents;
    const std::unique_ptr<EventSource> x11 = x11Events(window.get());
    EventSource& events = x11 ? *x11 : static_cast<EventSource&>(sdlEvents);
    SteadyClock clock;
    WindowLoop loop(session, input, *presenter, platform, events, clock);
    loop.afterTick = [&sound] { sound.rest(); };

    // The first frame goes up at once, not a tick later.
    loop.showWhole();
    if (exitAfterFirstFrame) {
        // The variable holds when the measurement began (nanoseconds of the system clock).
        const long long began = std::atoll(SDL_getenv("LESSON_EXIT_AFTER_FIRST_FRAME"));
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        if (began > 0) std::printf("first frame %.1f ms\n", double(now - began) / 1e6);
        return 0;
    }
    // Reaching the sound server waits on it: after the first frame, before a pupil can tap.
    sound.start();
    loop.run();
    return 0;
}

}  // namespace app
