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

std::shared_ptr<const stage::Library> buildLibrary(stage::Stage& stage,
                                                   const std::filesystem::path& assetDir) {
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
    const std::filesystem::path file = assetDir / "viewer" / "viewer.xml";
    const std::filesystem::path files[] = {file};
    const defs::LoadReport report = defs::loadDefinitions(files, *lib);
    for (const auto& e : report.errors) stage.diagnostics().report(e);
    for (const auto& e : lib->checkActions()) stage.diagnostics().report(files::utf8(file) + ": " + e);
    return library;
}

}  // namespace

extern "C" {

QUARNEL_EXPORT int quarnel_abi_version(void) { return QUARNEL_ABI_VERSION; }

QUARNEL_EXPORT const char* quarnel_core_abi(void) { return LESSON_CORE_ABI; }

QUARNEL_EXPORT void* quarnel_create_viewer(void* stagePointer, const char* assetDir) {
    if (!stagePointer || !assetDir) return nullptr;
    auto& stage = *static_cast<stage::Stage*>(stagePointer);
    try {
        auto library = buildLibrary(stage, files::utf8Path(assetDir));
        if (!library->clip(viewer::rootClass)) {
            stage.diagnostics().report(std::string("viewer: ") + assetDir + "/viewer/viewer.xml defines no " +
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
