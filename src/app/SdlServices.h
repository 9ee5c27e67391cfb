#pragma once
// The real services: sound through SDL audio, the window's full-screen state,
// and the two ways to end the application.

#include <SDL.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowPlacement.h"
#include "stage/Owned.h"
#include "stage/Services.h"

namespace app {

using Window = stage::Owned<SDL_Window, SDL_DestroyWindow>;
using SdlRenderer = stage::Owned<SDL_Renderer, SDL_DestroyRenderer>;
using Texture = stage::Owned<SDL_Texture, SDL_DestroyTexture>;
using SystemCursor = stage::Owned<SDL_Cursor, SDL_FreeCursor>;

// A fresh playback of the whole sound per play, any number at once (up to a
// voice limit), and one call that stops them all: a small mixer over SDL's own
// audio, since the lesson plays only its two short WAV files.
// While it lives, what SDL logs goes to a diagnostics path, one line each; then SDL's
// own output again.
class SdlLogRoute {
public:
    explicit SdlLogRoute(stage::Diagnostics& diagnostics);
    ~SdlLogRoute();
    SdlLogRoute(const SdlLogRoute&) = delete;
    SdlLogRoute& operator=(const SdlLogRoute&) = delete;

private:
    SDL_LogOutputFunction before_ = nullptr;
    void* beforeData_ = nullptr;
};

// Before SDL starts: the window's class is the desktop id, and what SDL logs goes to
// `diagnostics` for as long as the route lives (it must not outlive them).
[[nodiscard]] SdlLogRoute prepareSdl(stage::Diagnostics& diagnostics);

class SdlSound : public stage::Sound {
public:
    // The audio device is opened at the first play and closed again after a quiet
    // spell, so a lesson that is not sounding keeps no audio thread awake. Without a
    // device the lesson goes on silent (said once). `diagnostics` must outlive the sound.
    // Nothing of SDL's audio starts before start() or the first play.
    SdlSound(std::filesystem::path soundDir, stage::Diagnostics& diagnostics);
    ~SdlSound() override;
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;
    void play(std::string_view name) override;
    void stopAll() override;
    // Called now and then (each tick): closes the device once nothing has sounded for
    // `quietMs` milliseconds.
    void rest(Uint64 quietMs = 10000);
    // Starts SDL's audio (the system's sound server is reached), which the first play
    // would otherwise do: called once the first frame is up. False when there is none.
    bool start();
    // False once audio is known to be missing.
    bool available() const { return !refused_; }
    bool deviceOpen() const { return device_ != 0; }

private:
    // Samples in the device's own format (signed 16-bit, interleaved).
    using Samples = std::vector<Sint16>;
    struct Voice {
        const Samples* samples;
        std::size_t at;
    };
    const Samples* samples(std::string_view name);
    bool open();
    static void mix(void* self, Uint8* stream, int bytes);

    // Keeps the sound library's message handler ours while SDL may use the library.
    stage::Owned<void, SDL_UnloadObject> quietedAlsa_;
    std::filesystem::path dir_;
    stage::Diagnostics& diagnostics_;
    bool refused_ = false;
    bool started_ = false;  // SDL's audio is up
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    Uint64 lastHeard_ = 0;  // when a voice last sounded; guarded by the device's lock
    std::map<std::string, std::unique_ptr<Samples>, std::less<>> sounds_;  // null: cannot be played
    std::vector<Voice> voices_;                                            // guarded by the device's lock
};

// Kiosk: full screen for good, whatever the keys ask.
enum class WindowMode { FullScreen, Windowed, Kiosk };

// Where the window goes when it fills its display and when it leaves it.
struct WindowPlaces {
    ScreenRect display;   // the display's whole rectangle; empty: the window's display now
    ScreenRect windowed;  // Esc's window; empty: the window is left as the system gives it back
    // Without a window manager nothing answers a request for full screen: the window is
    // moved and sized over the display instead.
    bool byHand = false;
};

class SdlPlatform : public stage::Platform {
public:
    SdlPlatform(SDL_Window* window, WindowMode mode, std::string osName, stage::Diagnostics& diagnostics,
                WindowPlaces places = {});
    // Before the window is made (the lesson is assembled meanwhile): a request for full
    // screen waits for attach().
    SdlPlatform(WindowMode mode, std::string osName, stage::Diagnostics& diagnostics);
    // The window it serves from now on, and where it goes; a request made before is answered.
    void attach(SDL_Window* window, WindowPlaces places);
    void requestFullScreen() override;
    // What the user asks with the keyboard: Esc leaves full screen, F11 toggles it.
    void leaveFullScreen();
    void toggleFullScreen();
    bool fullScreen() const;
    std::string osName() const override { return osName_; }
    void hostCommand(std::string_view command) override;
    void exitApplication() override { quitRequested_ = true; }
    bool quitRequested() const { return quitRequested_; }

private:
    void enterFullScreen();
    ScreenRect displayRect() const;

    SDL_Window* window_;
    WindowMode mode_;
    std::string osName_;
    stage::Diagnostics& diagnostics_;
    WindowPlaces places_;
    bool byHandFull_ = false;   // filled by hand, see WindowPlaces::byHand
    bool askedBefore_ = false;  // full screen was asked for before the window was attached
    bool quitRequested_ = false;
};

class StderrLog : public stage::DebugLog {
public:
    void line(std::string_view text) override;
};

class SystemRandom : public stage::Random {
public:
    double uniform() override;
};

}  // namespace app
