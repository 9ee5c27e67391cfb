#include "app/Session.h"

#include "app/Sections.h"
#include "text/FaceRegistry.h"

namespace app {

Session::Session(std::filesystem::path assetDir, stage::Services services)
    : assetDir_(std::move(assetDir)),
      diagnostics_(services.diagnostics ? services.diagnostics : &stage::stderrDiagnostics()) {
    services.diagnostics = diagnostics_;
    auto& faces = text::FaceRegistry::global();
    faces.setDiagnostics(diagnostics_);
    faces.setFontDirectory(assetDir_ / "fonts");
    lesson_ = std::make_unique<shell::Lesson>(assetDir_, services, registerLessonBehaviours);
    renderer_ = std::make_unique<render::Renderer>(assetDir_ / "art", shell::designWidth, shell::designHeight,
                                                   *diagnostics_);
}

Session::~Session() {
    // The registry outlives every session; it must not keep talking to this one's diagnostics.
    text::FaceRegistry::global().setDiagnostics(nullptr);
}

}  // namespace app
