#pragma once
// The lesson as a whole: its definitions read from assets, its behaviours bound,
// and the stage that plays it.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Section.h"
#include "stage/Library.h"
#include "stage/Stage.h"

namespace shell {

// The design space every screen is laid out in, in pixels; the front end scales it to fit.
constexpr double designWidth = 1024;
constexpr double designHeight = 768;
// Frames per second of the frame clock: the rate the animation lengths were made for
// (a 39-frame panel opening lasts about 1.6 s).
constexpr int frameRate = 24;
// The lesson's frame over every screen: the header band, and below it the menu strip.
constexpr double menuTop = 90;
constexpr double menuBottom = 150;
constexpr const char* rootClass = "Lesson";
// The shell's own definition files in assets/clips; each section may add one.
constexpr std::array<std::string_view, 5> shellFiles{"root.xml", "home.xml", "menu.xml", "panels.xml",
                                                     "buttons.xml"};

class Lesson {
public:
    // Reads assets/clips/*.xml under `assetDir`, registers the shell's behaviours for
    // `sections` (the root's screens, in menu order) and each section's own, and checks
    // that every behaviour found its class and frame. Each fault is reported to the
    // services' diagnostics; the lesson still starts with whatever could be read.
    // Every sound goes through the lesson's mute, which starts unmuted. `sections` must
    // outlive the lesson.
    Lesson(const std::filesystem::path& assetDir, stage::Services services, Sections sections);
    Lesson(const Lesson&) = delete;
    Lesson& operator=(const Lesson&) = delete;

    // Creates the root on frame 1. False (and reported) when the root class could not be read.
    bool start();

    stage::Stage& stage() { return *stage_; }
    const stage::Library& library() const { return library_; }
    // The mute in front of the services' sound, for the whole run.
    stage::SoundSwitch& mute() { return *mute_; }

private:
    stage::Library library_;
    std::unique_ptr<stage::SoundSwitch> mute_;  // before the stage, which plays through it
    std::unique_ptr<stage::Stage> stage_;
};

}  // namespace shell
