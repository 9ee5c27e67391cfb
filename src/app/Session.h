#pragma once
// The lesson assembled once, for every front end (the window, the automation driver,
// the gallery, the tests and the benchmarks): the faces, the definitions and
// behaviours, the stage and the renderer, over the services the front end brings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/ContentFiles.h"
#include "render/Renderer.h"
#include "shell/Lesson.h"
#include "stage/Services.h"
#include "stage/WorkQueue.h"

namespace app {

class Session {
public:
    // The services must outlive the session; `services.diagnostics` hears every fault.
    // Without a work queue and a content source of their own, loads run on the
    // session's, reading from the executable's folder.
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

    // One step of every host: the loads completed since the last step are delivered,
    // then the clock ticks (each clip moves one frame and the keyboard focus settles).
    void advance();
    // Draws what changed since the last present (all of it with `Redraw::Whole`) and
    // returns the changed pixel rectangles of the renderer's frame, for the host to
    // show; empty when nothing changed.
    enum class Redraw { Changed, Whole };
    std::span<const render::Renderer::PixelRect> present(Redraw redraw = Redraw::Changed);
    // The whole frame as a PNG file (a shot), drawn a band of rows at a time: a host that
    // only shoots (the driver, the gallery) never holds a frame. Fails naming the file.
    stage::Result<void> shoot(const std::string& file);

    // Background loads (the viewer module, page files): advance() and settle() deliver them.
    // The host's own queue when it brought one, else the session's.
    stage::WorkQueue& work() { return *stage().services().work; }
    // Where loaded files are found; set before the first load (tests run from elsewhere).
    void setApplicationDir(std::filesystem::path dir) { files_->setDirectory(std::move(dir)); }
    // Waits, up to `timeout`, until no load is under way, delivering each as it completes.
    // False when loads were still under way at the end.
    bool settle(std::chrono::milliseconds timeout);

    // Ticks from entering a screen until its opening has come to rest (the longest
    // opening is 45 frames).
    static constexpr std::uint64_t openingTicks = 48;

private:
    void releaseLeftRasters();

    std::filesystem::path assetDir_;
    stage::Diagnostics* diagnostics_;
    // Before the lesson, which refers to them until it goes; the files before the
    // queue, whose workers read them until they are joined.
    std::unique_ptr<ContentFiles> files_;
    std::unique_ptr<stage::WorkQueue> work_;
    std::unique_ptr<shell::Lesson> lesson_;
    std::unique_ptr<render::Renderer> renderer_;
    int shownScreen_ = 0;          // the root's frame at the last present
    std::uint64_t releaseAt_ = 0;  // the tick to release the opening's rasters at, or 0
};

}  // namespace app
