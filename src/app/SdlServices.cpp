#include "app/SdlServices.h"

#include <cstdio>
#include <random>
#include <string>

namespace app {

SdlSound::SdlSound(std::filesystem::path soundDir, stage::Diagnostics& diagnostics)
    : dir_(std::move(soundDir)), diagnostics_(diagnostics) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        diagnostics_.report(std::string("no audio device (") + SDL_GetError() +
                            "); the lesson goes on without sound");
        return;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        diagnostics_.report(std::string("no audio device (") + Mix_GetError() +
                            "); the lesson goes on without sound");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    Mix_AllocateChannels(16);
    open_ = true;
}

SdlSound::~SdlSound() {
    if (!open_) return;
    Mix_HaltChannel(-1);
    chunks_.clear();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* SdlSound::chunk(std::string_view name) {
    if (auto it = chunks_.find(name); it != chunks_.end()) return it->second.get();
    const auto path = dir_ / (std::string(name) + ".wav");
    Chunk c(Mix_LoadWAV(path.c_str()));
    if (!c) diagnostics_.report("sound " + path.string() + " cannot be played: " + Mix_GetError());
    auto* raw = c.get();
    chunks_.emplace(std::string(name), std::move(c));  // a failure is remembered and said once
    return raw;
}

void SdlSound::play(std::string_view name) {
    if (!open_) return;
    if (Mix_Chunk* c = chunk(name)) Mix_PlayChannel(-1, c, 0);
}

void SdlSound::stopAll() {
    if (open_) Mix_HaltChannel(-1);
}

SdlPlatform::SdlPlatform(SDL_Window* window, WindowMode mode, std::string osName,
                         stage::Diagnostics& diagnostics)
    : window_(window), mode_(mode), osName_(std::move(osName)), diagnostics_(diagnostics) {}

void SdlPlatform::requestFullScreen() {
    // A development window stays a window; a refusal leaves the lesson in a window too.
    if (mode_ == WindowMode::Windowed) return;
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        diagnostics_.report(std::string("full screen refused (") + SDL_GetError() +
                            "); going on in a window");
}

void SdlPlatform::leaveFullScreen() { SDL_SetWindowFullscreen(window_, 0); }

void SdlPlatform::toggleFullScreen() {
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN)
        leaveFullScreen();
    else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        diagnostics_.report(std::string("full screen refused (") + SDL_GetError() +
                            "); going on in a window");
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
