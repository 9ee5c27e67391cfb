#pragma once
// What the lesson asks of the world outside the tree. The front end hands in real
// implementations, tests and the automation driver hand in recording ones.

#include <cstdint>
#include <string>
#include <string_view>

namespace stage {

class Sound {
public:
    virtual ~Sound() = default;
    // A fresh playback of the whole named sound; no handle is kept.
    virtual void play(std::string_view name) = 0;
    // Cuts every sound that is playing.
    virtual void stopAll() = 0;
};

// The lesson's mute, in front of the sound it is given: while muted no sound starts,
// and muting cuts what is playing. It keeps its state for as long as it lives.
class SoundSwitch final : public Sound {
public:
    explicit SoundSwitch(Sound* out) : out_(out) {}
    void play(std::string_view name) override;
    void stopAll() override;
    bool muted() const { return muted_; }
    void setMuted(bool muted);

private:
    Sound* out_;  // borrowed; may be null
    bool muted_ = false;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual void requestFullScreen() = 0;
    virtual std::string osName() const = 0;
    // The two ways to end the application; both return to the event loop,
    // which then ends the process cleanly.
    virtual void hostCommand(std::string_view command) = 0;
    virtual void exitApplication() = 0;
};

class DebugLog {
public:
    virtual ~DebugLog() = default;
    virtual void line(std::string_view text) = 0;
};

class Random {
public:
    virtual ~Random() = default;
    virtual double uniform() = 0;  // in [0, 1)
};

// Where every message meant for a person goes: a broken or missing file, a missing
// device, a fault in the content. One line each, naming the file or the device; the
// front end prints them, tests keep them.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void report(std::string_view line) = 0;
};

// One line on standard error, "lesson: ...": the front ends' diagnostics.
Diagnostics& stderrDiagnostics();

class WorkQueue;
class ContentSource;

// Borrowed pointers; the host keeps the services alive for the stage's lifetime.
struct Services {
    Sound* sound = nullptr;
    Platform* platform = nullptr;
    DebugLog* log = nullptr;
    Random* random = nullptr;
    Diagnostics* diagnostics = nullptr;  // null: standard error
    WorkQueue* work = nullptr;           // background loads; null: loads fail at once
    ContentSource* content = nullptr;    // opens the files loaders ask for
    SoundSwitch* mute = nullptr;         // the mute in front of `sound`; the lesson puts it there
};

}  // namespace stage
