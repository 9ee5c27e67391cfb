#include "app/SdlServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "app/Version.h"
#include "files/ReadFile.h"

namespace app {

namespace {

// As many sounds at once as a quick pupil can start; past that the oldest gives way.
constexpr std::size_t maxVoices = 16;

// A sound of the lesson lasts seconds: a minute at the mixer's rate is some 10 MB.
constexpr std::uintmax_t maxSoundFileBytes = 32u << 20;
constexpr std::size_t maxSoundBytes = 64u << 20;

struct WavRelease {
    void operator()(Uint8* p) const { SDL_FreeWAV(p); }
};

// ALSA's library writes its own lines to standard error when there is no sound card
// (eight of them before SDL's error, which the lesson already reports in one). SDL
// loads it by name; the same handle lets the lesson give it a handler that says nothing.
#if defined(__linux__)
void sayNothing(const char*, int, const char*, int, const char*, ...) {}
#endif

void* quietAlsa() {
#if defined(__linux__)
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* alsa = SDL_LoadObject("libasound.so.2");
    if (!alsa) {
        SDL_ClearError();  // no ALSA, no noise: nothing to report
        return nullptr;
    }
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(SDL_LoadFunction(alsa, "snd_lib_error_set_handler")))
        set(&sayNothing);
    return alsa;
#else
    return nullptr;
#endif
}

#if !defined(_WIN32)
// Xlib's input method reads it as a table with no entry.
constexpr const char* noComposeTable = "/dev/null";
#endif

void logToDiagnostics(void* to, int, SDL_LogPriority, const char* message) {
    auto& diagnostics = *static_cast<stage::Diagnostics*>(to);
    // SDL_EVENT_LOGGING makes every event a line: each is said without a heap block of its own.
    char line[512];
    const int n = std::snprintf(line, sizeof line, "SDL: %s", message);
    if (n >= 0 && std::size_t(n) < sizeof line)
        diagnostics.report(std::string_view(line, std::size_t(n)));
    else
        diagnostics.report(std::string("SDL: ") + message);
}

}  // namespace

SdlLogRoute::SdlLogRoute(stage::Diagnostics& diagnostics) {
    SDL_LogGetOutputFunction(&before_, &beforeData_);
    SDL_LogSetOutputFunction(&logToDiagnostics, &diagnostics);
}

SdlLogRoute::~SdlLogRoute() { SDL_LogSetOutputFunction(before_, beforeData_); }

SdlLogRoute prepareSdl(stage::Diagnostics& diagnostics) {
    // Read when the window is made (X11's WM_CLASS, Wayland's app id); a value set by the user stays.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", lessonAppId, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", lessonAppId, 0);
    // The lesson takes no typed text, so the locale's table of compose sequences (some
    // six thousand lines, read at every start before the window can open) serves nothing;
    // an empty one is read instead. A table the user names stays theirs.
#if !defined(_WIN32)
    SDL_setenv("XCOMPOSEFILE", noComposeTable, 0);
#endif
    return SdlLogRoute(diagnostics);
}

SdlSound::SdlSound(std::filesystem::path soundDir, stage::Diagnostics& diagnostics)
    : quietedAlsa_(quietAlsa()), dir_(std::move(soundDir)), diagnostics_(diagnostics) {
    // The one format the mixer works in; whatever the device takes, SDL converts to it.
    spec_.freq = 44100;
    spec_.format = AUDIO_S16SYS;
    spec_.channels = 2;
    spec_.samples = 1024;
    spec_.callback = &SdlSound::mix;
    spec_.userdata = this;
    voices_.reserve(maxVoices);
}

SdlSound::~SdlSound() {
    if (!started_) return;
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSound::start() {
    if (started_ || refused_) return started_;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        diagnostics_.report(std::string("no audio device (") + SDL_GetError() +
                            "); the lesson goes on without sound");
        refused_ = true;
        return false;
    }
    started_ = true;
    return true;
}

bool SdlSound::open() {
    if (device_ != 0) return true;
    if (!start()) return false;
    SDL_AudioSpec got{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &spec_, &got, 0);
    if (device_ == 0) {
        diagnostics_.report(std::string("no audio device (") + SDL_GetError() +
                            "); the lesson goes on without sound");
        refused_ = true;
        return false;
    }
    lastHeard_ = SDL_GetTicks64();
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSound::rest(Uint64 quietMs) {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    const bool quiet = voices_.empty() && SDL_GetTicks64() - lastHeard_ >= quietMs;
    SDL_UnlockAudioDevice(device_);
    if (quiet) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
}

const SdlSound::Samples* SdlSound::samples(std::string_view name) {
    if (auto it = sounds_.find(name); it != sounds_.end()) return it->second.get();
    const auto path = dir_ / (std::string(name) + ".wav");
    auto fail = [&](const std::string& why) -> const Samples* {
        diagnostics_.report("sound " + files::utf8(path) + " cannot be played: " + why);
        sounds_.emplace(std::string(name), nullptr);  // said once
        return nullptr;
    };
    auto file = files::readFile(path, maxSoundFileBytes, "sound");
    if (!file) {
        diagnostics_.report(file.error() + "; it is not played");
        sounds_.emplace(std::string(name), nullptr);
        return nullptr;
    }
    SDL_AudioSpec wav{};
    Uint8* raw = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(file->data(), int(file->size())), 1, &wav, &raw, &length))
        return fail(SDL_GetError());
    std::unique_ptr<Uint8, WavRelease> data(raw);
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, spec_.format, spec_.channels,
                          spec_.freq) < 0)
        return fail(SDL_GetError());
    // SDL converts in place in `length × len_mult` bytes: a sound sampled at 1 Hz asks for
    // gigabytes. Both that buffer and the decoded sound are bounded before anything is made.
    const double work = double(length) * std::max(1, cvt.len_mult);
    const double decoded = cvt.needed ? double(length) * cvt.len_ratio : double(length);
    if (work > maxSoundBytes || decoded > maxSoundBytes)
        return fail("at " + std::to_string(wav.freq) + " Hz, " + std::to_string(int(wav.channels)) +
                    " channels, it would take " +
                    std::to_string(std::llround(std::max(work, decoded) / 1e6)) +
                    " MB to play, past the limit of " + std::to_string(maxSoundBytes >> 20) + " MiB");
    std::vector<Uint8> buffer(std::size_t(length) * std::size_t(std::max(1, cvt.len_mult)));
    std::copy(raw, raw + length, buffer.begin());
    cvt.buf = buffer.data();
    cvt.len = int(length);
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) return fail(SDL_GetError());
    const std::size_t bytes = cvt.needed ? std::size_t(cvt.len_cvt) : length;
    auto out = std::make_unique<Samples>(bytes / sizeof(Sint16));
    std::memcpy(out->data(), buffer.data(), out->size() * sizeof(Sint16));
    return sounds_.emplace(std::string(name), std::move(out)).first->second.get();
}

void SdlSound::mix(void* self, Uint8* stream, int bytes) {
    auto& sound = *static_cast<SdlSound*>(self);
    auto* out = reinterpret_cast<Sint16*>(stream);
    const std::size_t n = std::size_t(bytes) / sizeof(Sint16);
    std::fill(out, out + n, Sint16(0));
    for (Voice& v : sound.voices_) {
        const std::size_t take = std::min(n, v.samples->size() - v.at);
        for (std::size_t i = 0; i < take; ++i) {
            const int sum = int(out[i]) + int((*v.samples)[v.at + i]);
            out[i] = Sint16(std::clamp(sum, -32768, 32767));
        }
        v.at += take;
    }
    if (!sound.voices_.empty()) sound.lastHeard_ = SDL_GetTicks64();
    std::erase_if(sound.voices_, [](const Voice& v) { return v.at >= v.samples->size(); });
}

void SdlSound::play(std::string_view name) {
    if (refused_) return;
    const Samples* s = samples(name);
    if (!s || s->empty() || !open()) return;
    SDL_LockAudioDevice(device_);
    lastHeard_ = SDL_GetTicks64();
    if (voices_.size() >= maxVoices) voices_.erase(voices_.begin());
    voices_.push_back({s, 0});
    SDL_UnlockAudioDevice(device_);
}

void SdlSound::stopAll() {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    voices_.clear();
    SDL_UnlockAudioDevice(device_);
}

SdlPlatform::SdlPlatform(SDL_Window* window, WindowMode mode, std::string osName,
                         stage::Diagnostics& diagnostics, WindowPlaces places)
    : SdlPlatform(mode, std::move(osName), diagnostics) {
    attach(window, places);
}

SdlPlatform::SdlPlatform(WindowMode mode, std::string osName, stage::Diagnostics& diagnostics)
    : window_(nullptr), mode_(mode), osName_(std::move(osName)), diagnostics_(diagnostics) {}

void SdlPlatform::attach(SDL_Window* window, WindowPlaces places) {
    window_ = window;
    places_ = places;
    byHandFull_ = places.byHand && mode_ != WindowMode::Windowed;
    if (askedBefore_) {
        askedBefore_ = false;
        requestFullScreen();
    }
}

bool SdlPlatform::fullScreen() const {
    return places_.byHand ? byHandFull_ : (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

ScreenRect SdlPlatform::displayRect() const {
    if (places_.display.w > 0) return places_.display;
    SDL_Rect r{0, 0, 0, 0};
    const int index = SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || SDL_GetDisplayBounds(index, &r) != 0) SDL_GetWindowSize(window_, &r.w, &r.h);
    return {r.x, r.y, r.w, r.h};
}

void SdlPlatform::enterFullScreen() {
    if (fullScreen()) return;  // asking again would only make the system wait for its manager
    if (places_.byHand) {
        const ScreenRect d = displayRect();
        SDL_SetWindowPosition(window_, d.x, d.y);
        SDL_SetWindowSize(window_, d.w, d.h);
        byHandFull_ = true;
        return;
    }
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        diagnostics_.report(std::string("full screen refused (") + SDL_GetError() +
                            "); going on in a window");
}

void SdlPlatform::requestFullScreen() {
    if (!window_) {
        askedBefore_ = true;
        return;
    }
    // A development window stays a window; a refusal leaves the lesson in a window too.
    if (mode_ != WindowMode::Windowed) enterFullScreen();
}

void SdlPlatform::leaveFullScreen() {
    if (mode_ == WindowMode::Kiosk || !fullScreen()) return;
    if (places_.byHand)
        byHandFull_ = false;
    else
        SDL_SetWindowFullscreen(window_, 0);
    // The system would give back the window the lesson was created with, as large as the
    // screen; a window of the windowed size, centred, is what leaving full screen means.
    if (const ScreenRect& w = places_.windowed; w.w > 0) {
        SDL_SetWindowSize(window_, w.w, w.h);
        SDL_SetWindowPosition(window_, w.x, w.y);
    }
}

void SdlPlatform::toggleFullScreen() {
    if (mode_ == WindowMode::Kiosk) return;
    if (fullScreen())
        leaveFullScreen();
    else
        enterFullScreen();
}

void SdlPlatform::hostCommand(std::string_view command) {
    if (command == "quit") quitRequested_ = true;
}

void StderrLog::line(std::string_view text) { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); }

double SystemRandom::uniform() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace app
