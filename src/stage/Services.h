#pragma once
// What the lesson asks of the world outside the tree. The front end hands in real
// implementations, tests and the automation driver hand in recording ones.

#include <cstdint>
#include <span>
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

// Makes the named faces ("Traditional Arabic bold", ...) available to text blocks.
class FaceProvider {
public:
    virtual ~FaceProvider() = default;
    virtual void registerFaces(std::span<const std::string> faces) = 0;
};

// Borrowed pointers; the host keeps the services alive for the stage's lifetime.
struct Services {
    Sound* sound = nullptr;
    Platform* platform = nullptr;
    DebugLog* log = nullptr;
    Random* random = nullptr;
    FaceProvider* faces = nullptr;
};

}  // namespace stage
