// The module's C boundary: builds the viewer's library from its definition file and
// its root from that. Nothing escapes it but a pointer or null.

#include <exception>
#include <filesystem>

#include "CoreAbi.h"
#include "defs/DefinitionFile.h"
#include "files/ReadFile.h"
#include "stage/Stage.h"
#include "viewer/ImageHolder.h"
#include "viewer/ImageTiles.h"
#include "viewer/Quarnel.h"
#include "viewer/ViewerRoot.h"

namespace {

std::filesystem::path viewerFile(const std::filesystem::path& assetDir) {
    return assetDir / "viewer" / "viewer.xml";
}

struct Built {
    std::shared_ptr<const stage::Library> library;
    bool told = false;  // the file's faults were reported
};

// A broken file is told once a run, however often the textbook is entered, and by its
// own faults alone: what it then lacks follows from them.
Built buildLibrary(stage::Stage& stage, const std::filesystem::path& assetDir) {
    auto library = std::make_shared<stage::Library>();
    stage::Library* lib = library.get();
    lib->addNodeClass("pageHolder_3", [](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<viewer::ImageHolder>(st, std::move(def));
    });
    lib->addNodeClass("pageTiles_4", [lib](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<viewer::ImageTiles>(st, std::move(def), *lib);
    });
    lib->addNodeClass(viewer::ImageTiles::tileClass,
                      [](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
                          return std::make_unique<stage::Container>(st, std::move(def));
                      });
    // The root keeps its library; the library only knows it by a weak reference.
    lib->addNodeClass(viewer::rootClass, [weak = std::weak_ptr<const stage::Library>(library)](
                                             stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<viewer::ViewerRoot>(st, std::move(def), weak.lock());
    });
    viewer::registerViewerBehaviour(*lib);
    const std::filesystem::path file = viewerFile(assetDir);
    const std::filesystem::path files[] = {file};
    // Each fault once a run, as the stage tells a repeated line; any fault makes the rest moot.
    struct Once : stage::Diagnostics {
        explicit Once(stage::Stage& s) : stage(s) {}
        void report(std::string_view line) override {
            faulty = true;
            stage.reportOnce(line);
        }
        stage::Stage& stage;
        bool faulty = false;
    } told(stage);
    defs::loadDefinitions(files, *lib, told);
    if (!told.faulty)
        for (const auto& e : lib->checkActions()) stage.reportOnce(files::utf8(file) + ": " + e);
    return {std::move(library), told.faulty};
}

}  // namespace

extern "C" {

QUARNEL_EXPORT int quarnel_abi_version(void) { return QUARNEL_ABI_VERSION; }

QUARNEL_EXPORT const char* quarnel_core_abi(void) { return LESSON_CORE_ABI; }

QUARNEL_EXPORT void* quarnel_create_viewer(void* stagePointer, const char* assetDir) {
    if (!stagePointer || !assetDir) return nullptr;
    auto& stage = *static_cast<stage::Stage*>(stagePointer);
    try {
        const std::filesystem::path dir = files::utf8Path(assetDir);
        auto [library, told] = buildLibrary(stage, dir);
        if (!library->clip(viewer::rootClass)) {
            if (!told)
                stage.reportOnce("viewer: " + files::utf8(viewerFile(dir)) + " defines no " +
                                 viewer::rootClass);
            return nullptr;
        }
        // Made through the library, so that the root's faces are registered as for any instance.
        auto root = library->symbol(viewer::rootClass)->instantiate(stage);
        return static_cast<stage::DisplayObject*>(root.release());
    } catch (const std::exception& e) {
        stage.diagnostics().report(std::string("viewer: cannot be built: ") + e.what());
    } catch (...) {
        stage.diagnostics().report("viewer: cannot be built");
    }
    return nullptr;
}

}  // extern "C"
