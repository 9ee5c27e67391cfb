// The definition loader on any bytes: every class it accepts is then instantiated
// and played a few frames, so that what the loader lets through must be safe to build.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "defs/DefinitionFile.h"
#include "stage/Stage.h"
#include "text/FaceRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static text::FaceRegistry* faces = [] {
        auto* f = new text::FaceRegistry;
        f->setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
        return f;
    }();
    struct Quiet : stage::Diagnostics {
        void report(std::string_view) override {}
    } quiet;
    faces->setDiagnostics(&quiet);
    stage::Library library;
    defs::loadDefinitionText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xml", library,
                             quiet, *faces);
    for (const auto& cls : library.classNames()) {
        if (!library.clip(cls)) continue;
        stage::Stage stage(library, {.diagnostics = &quiet}, 100, 100);
        if (!stage.start(cls)) continue;
        for (int i = 0; i < 4; ++i) stage.tick();
    }
    faces->setDiagnostics(nullptr);
    return 0;
}
