#pragma once
// Services that do nothing outside the process but remember what was asked of
// them: for the automation driver and for tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stage/Services.h"

namespace app {

struct SoundEvent {
    std::uint64_t tick = 0;
    std::string event;  // "play" or "stopAll"
    std::string sound;  // empty for stopAll
};

class RecordingSound : public stage::Sound {
public:
    explicit RecordingSound(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {}
    void play(std::string_view name) override { events_.push_back({clock_(), "play", std::string(name)}); }
    void stopAll() override { events_.push_back({clock_(), "stopAll", {}}); }
    const std::vector<SoundEvent>& events() const { return events_; }

private:
    std::function<std::uint64_t()> clock_;
    std::vector<SoundEvent> events_;
};

enum class QuitPath { Host, Exit };

class RecordingPlatform : public stage::Platform {
public:
    explicit RecordingPlatform(std::string osName) : osName_(std::move(osName)) {}
    void requestFullScreen() override {
        ++fullScreenRequests_;
        fullScreen_ = true;
    }
    // What the user does with the platform's own controls (Esc).
    void leaveFullScreen() { fullScreen_ = false; }
    std::string osName() const override { return osName_; }
    void hostCommand(std::string_view command) override {
        hostCommands_.emplace_back(command);
        if (command == "quit") quit_ = QuitPath::Host;
    }
    void exitApplication() override { quit_ = QuitPath::Exit; }

    bool fullScreen() const { return fullScreen_; }
    int fullScreenRequests() const { return fullScreenRequests_; }
    std::optional<QuitPath> quit() const { return quit_; }
    const std::vector<std::string>& hostCommands() const { return hostCommands_; }

private:
    std::string osName_;
    bool fullScreen_ = false;
    int fullScreenRequests_ = 0;
    std::optional<QuitPath> quit_;
    std::vector<std::string> hostCommands_;
};

class RecordingLog : public stage::DebugLog {
public:
    void line(std::string_view text) override { lines_.emplace_back(text); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Keeps every line; with an echo stream it also prints them, "lesson: ...", as the
// window's diagnostics do.
class RecordingDiagnostics : public stage::Diagnostics {
public:
    explicit RecordingDiagnostics(std::ostream* echo = nullptr) : echo_(echo) {}
    void report(std::string_view line) override {
        lines_.emplace_back(line);
        if (echo_) *echo_ << "lesson: " << line << std::endl;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    std::ostream* echo_;
    std::vector<std::string> lines_;
};

// Repeatable for a given seed.
class SeededRandom : public stage::Random {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
    double uniform() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

private:
    std::mt19937_64 engine_;
};

}  // namespace app
