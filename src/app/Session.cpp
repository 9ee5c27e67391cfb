#include "app/Session.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/Assets.h"
#include "app/Sections.h"
#include "text/FaceRegistry.h"

namespace app {

namespace {

// Rasters and pages (a megabyte and up) go straight back to the system when they are
// freed. Left to itself, glibc raises this threshold to the size of the first such
// block freed (a 5.5 MB page raster here), and from then on carves every later one out
// of the main and the workers' heaps, whose freed holes stay resident: a long session
// grew by megabytes, in steps, with no block leaked. Set here, every host the lesson
// runs in, its tests and benchmarks included, keeps the same heap.
void keepLargeBlocksOutOfTheHeap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace

Session::Session(std::filesystem::path assetDir, stage::Services services)
    : assetDir_(std::move(assetDir)),
      diagnostics_(services.diagnostics ? services.diagnostics : &stage::stderrDiagnostics()) {
    keepLargeBlocksOutOfTheHeap();
    services.diagnostics = diagnostics_;
    work_ = std::make_unique<stage::WorkQueue>(0, diagnostics_);
    // The module and the pages lie beside the program; its assets' folder is the one other
    // place that is surely ours.
    auto appDir = applicationDir();
    if (!appDir) diagnostics_->report(appDir.error() + "; the textbook is looked for beside the assets");
    files_ = std::make_unique<ContentFiles>(appDir ? appDir.value() : assetDir_.parent_path(), assetDir_);
    if (!services.work) services.work = work_.get();
    if (!services.content) services.content = files_.get();
    auto& faces = text::FaceRegistry::global();
    faces.setDiagnostics(diagnostics_);
    faces.setFontDirectory(assetDir_ / "fonts");
    lesson_ = std::make_unique<shell::Lesson>(assetDir_, services, lessonSections());
    renderer_ = std::make_unique<render::Renderer>(assetDir_ / "art", shell::designWidth, shell::designHeight,
                                                   *diagnostics_);
    renderer_->setWork(&work());
}

void Session::advance() {
    work().deliver();
    stage().tick();
}

std::span<const render::Renderer::PixelRect> Session::present(Redraw redraw) {
    // What is made for the window's pixels (the reading view's page) learns them here.
    stage().setPixelScale(renderer_->scale());
    stage::Stage::Damage damage = stage().takeDamage();
    if (redraw == Redraw::Whole) damage.full = true;
    // A picture drawn from a stand-in last frame is drawn again, exact, even on a still screen.
    if (damage.empty() && !renderer_->owesFrame()) return {};
    releaseLeftRasters();
    return renderer_->render(stage(), damage);
}

stage::Result<void> Session::shoot(const std::string& file) {
    stage().setPixelScale(renderer_->scale());
    // Drawn whole: what changed before it needs no telling.
    (void)stage().takeDamage();
    releaseLeftRasters();
    return renderer_->writePng(stage(), file);
}

void Session::releaseLeftRasters() {
    // The root moves only from one screen to the next: what the screen left showed goes
    // before the next one's pictures are made, and what its opening passed through once
    // it has come to rest.
    const stage::Clip* root = stage().root();
    const int screen = root ? root->currentFrame() : 0;
    const std::uint64_t now = stage().tickCount();
    if (screen != shownScreen_) {
        shownScreen_ = screen;
        releaseAt_ = now + openingTicks;
    } else if (releaseAt_ && now >= releaseAt_) {
        releaseAt_ = 0;
    } else {
        return;
    }
    renderer_->release(stage());
    // The small rasters dropped lie in the heap among what stays.
    handBackFreedMemory();
}

bool Session::settle(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    stage::WorkQueue& queue = work();
    // A delivery may start further loads (a viewer asks for its pages), so go round until none is left.
    while (queue.underWay() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        queue.waitUntilCompleted(left);
        queue.deliver();
    }
    return true;
}

Session::~Session() {
    // The registry outlives every session; it must not keep talking to this one's diagnostics.
    text::FaceRegistry::global().setDiagnostics(nullptr);
}

}  // namespace app
