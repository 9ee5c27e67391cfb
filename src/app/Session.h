#pragma once
// The lesson assembled once, for every front end (the window, the automation driver,
// the gallery, the tests and the benchmarks): the faces, the definitions and
// behaviours, the stage and the renderer, over the services the front end brings.

#include <filesystem>
#include <memory>

#include "render/Renderer.h"
#include "shell/Lesson.h"
#include "stage/Services.h"

namespace app {

class Session {
public:
    // The services must outlive the session; `services.diagnostics` hears every fault.
    Session(std::filesystem::path assetDir, stage::Services services);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The root on its frame 1. False (and reported) when the root class is missing.
    bool start() { return lesson_->start(); }

    stage::Stage& stage() { return lesson_->stage(); }
    const stage::Library& library() const { return lesson_->library(); }
    render::Renderer& renderer() { return *renderer_; }
    stage::Diagnostics& diagnostics() { return *diagnostics_; }
    const std::filesystem::path& assetDir() const { return assetDir_; }

private:
    std::filesystem::path assetDir_;
    stage::Diagnostics* diagnostics_;
    std::unique_ptr<shell::Lesson> lesson_;
    std::unique_ptr<render::Renderer> renderer_;
};

}  // namespace app
