#include "app/Window.h"

#include <SDL.h>

#include <cstring>

#include <memory>

#include "app/Assets.h"
#include "app/Presenter.h"
#include "app/SdlServices.h"
#include "app/Session.h"

namespace app {

namespace {

struct VideoSession {
    bool ok = false;
    VideoSession() { ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~VideoSession() { SDL_Quit(); }
};

}  // namespace

int runWindow(const Options& options) {
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Touch and mouse are handled apart; synthetic copies would click twice.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    stage::Diagnostics& diagnostics = stage::stderrDiagnostics();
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

    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) desktop = {0, 1024, 768, 0, nullptr};
    const WindowMode mode = options.windowed ? WindowMode::Windowed : WindowMode::FullScreen;
    int w = desktop.w, h = desktop.h;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (mode == WindowMode::Windowed) {
        // A comfortable development window at the lesson's proportions.
        h = std::min(int(shell::designHeight), desktop.h * 8 / 10);
        w = int(h * shell::designWidth / shell::designHeight);
    } else {
        // Created at the desktop's size: without a window manager, full screen alone keeps 800x600.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    Window window(SDL_CreateWindow("الدرس الخامس: النقل والمواصلات في مصر", SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, w, h, flags));
    if (!window) {
        diagnostics.report(std::string("the window cannot be created (") + SDL_GetError() + ")");
        return 1;
    }
    auto presenter = Presenter::create(window.get(), diagnostics);
    if (!presenter) return 1;

    const auto assets = assetDir();
    SdlSound sound(assets / "sounds", diagnostics);
    SdlPlatform platform(window.get(), mode, options.osName.value_or(SDL_GetPlatform()), diagnostics);
    StderrLog log;
    SystemRandom random;
    Session session(assets, stage::Services{&sound, &platform, &log, &random, &diagnostics});
    if (!session.start()) return 1;
    stage::Stage& st = session.stage();
    render::Renderer& renderer = session.renderer();
    renderer.preload();
    int texW = 0, texH = 0;
    SystemCursor arrow(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
    SystemCursor hand(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
    stage::Cursor shownCursor = stage::Cursor::Arrow;

    auto resizeToDrawable = [&] {
        const SDL_Point size = presenter->drawableSize();
        if (size.x <= 0 || size.y <= 0) return;
        if (size.x == texW && size.y == texH) return;
        texW = size.x;
        texH = size.y;
        renderer.resize(texW, texH);
        presenter->resized();
    };
    // Window coordinates to lesson coordinates (the drawable may be larger on high-DPI screens).
    auto toLesson = [&](double wx, double wy) {
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window.get(), &ww, &wh);
        return renderer.toDesign(wx * texW / std::max(1, ww), wy * texH / std::max(1, wh));
    };
    auto fingerToLesson = [&](float fx, float fy) { return renderer.toDesign(fx * texW, fy * texH); };
    resizeToDrawable();

    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 tickLength = freq / Uint64(shell::frameRate);
    Uint64 nextTick = SDL_GetPerformanceCounter() + tickLength;
    bool running = true;
    bool forceDraw = true;
    SDL_FingerID activeFinger = 0;
    bool fingerDown = false;

    // A finished load wakes the loop, so that its result is shown without waiting for a tick.
    const Uint32 loadDone = SDL_RegisterEvents(1);
    if (loadDone != Uint32(-1))
        session.work().setWakeup([loadDone] {
            SDL_Event ev{};
            ev.type = loadDone;
            SDL_PushEvent(&ev);
        });

    while (running && !platform.quitRequested()) {
        const Uint64 now = SDL_GetPerformanceCounter();
        const int waitMs = now >= nextTick ? 0 : int((nextTick - now) * 1000 / freq);
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, waitMs)) {
            do {
                switch (e.type) {
                    case SDL_QUIT:
                        running = false;
                        break;
                    case SDL_WINDOWEVENT:
                        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                            e.window.event == SDL_WINDOWEVENT_RESIZED)
                            resizeToDrawable();
                        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                            presenter->resized();
                            forceDraw = true;
                        }
                        break;
                    case SDL_KEYDOWN:
                        if (e.key.keysym.sym == SDLK_ESCAPE)
                            platform.leaveFullScreen();
                        else if (e.key.keysym.sym == SDLK_F11)
                            platform.toggleFullScreen();
                        break;
                    case SDL_MOUSEMOTION:
                        st.pointerMove(toLesson(e.motion.x, e.motion.y));
                        break;
                    case SDL_MOUSEBUTTONDOWN:
                        if (e.button.button == SDL_BUTTON_LEFT)
                            st.pointerDown(toLesson(e.button.x, e.button.y));
                        break;
                    case SDL_MOUSEBUTTONUP:
                        if (e.button.button == SDL_BUTTON_LEFT)
                            st.pointerUp(toLesson(e.button.x, e.button.y));
                        break;
                    // One finger acts as the pointer; other fingers are ignored until it lifts.
                    case SDL_FINGERDOWN:
                        if (!fingerDown) {
                            fingerDown = true;
                            activeFinger = e.tfinger.fingerId;
                            const auto p = fingerToLesson(e.tfinger.x, e.tfinger.y);
                            st.pointerMove(p);
                            st.pointerDown(p);
                        }
                        break;
                    case SDL_FINGERMOTION:
                        if (fingerDown && e.tfinger.fingerId == activeFinger)
                            st.pointerMove(fingerToLesson(e.tfinger.x, e.tfinger.y));
                        break;
                    case SDL_FINGERUP:
                        if (fingerDown && e.tfinger.fingerId == activeFinger) {
                            fingerDown = false;
                            st.pointerUp(fingerToLesson(e.tfinger.x, e.tfinger.y));
                            // A lifted finger leaves nothing hovered.
                            st.pointerMove({-1, -1});
                        }
                        break;
                    default:
                        break;
                }
            } while (running && !platform.quitRequested() && SDL_PollEvent(&e));
        }
        if (!running || platform.quitRequested()) break;
        session.work().deliver();

        // Fixed-rate clock; after a stall (a dragged window, a sleeping laptop) skip ahead
        // rather than replaying a burst of ticks.
        Uint64 t = SDL_GetPerformanceCounter();
        int caught = 0;
        while (t >= nextTick && caught < 4) {
            st.tick();
            nextTick += tickLength;
            ++caught;
        }
        if (t >= nextTick) nextTick = t + tickLength;
        if (platform.quitRequested()) break;

        const stage::Cursor c = st.cursor();
        if (c != shownCursor) {
            shownCursor = c;
            SDL_SetCursor(c == stage::Cursor::Hand ? hand.get() : arrow.get());
        }

        // Only what changed is drawn and sent; a still screen costs nothing here.
        stage::Stage::Damage damage = st.takeDamage();
        if (forceDraw) damage.full = true;
        forceDraw = false;
        if (!damage.empty()) presenter->present(renderer, renderer.render(st, damage));
    }
    return 0;
}

}  // namespace app
