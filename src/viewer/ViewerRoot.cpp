#include "viewer/ViewerRoot.h"

#include <exception>

#include "stage/Stage.h"

namespace viewer {

ViewerRoot::ViewerRoot(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def,
                       std::shared_ptr<const stage::Library> library)
    : Clip(stage, std::move(def)), library_(std::move(library)) {}

ViewerRoot::~ViewerRoot() {
    // The children were made from the library's definitions: they go before it.
    removeAllChildren();
}

void ViewerRoot::onAdded() {
    Clip::onAdded();
    if (!library_) return;
    if (const stage::FrameAction* start = library_->action(className(), currentFrame())) {
        const stage::FrameAction keep = *start;
        // The lesson runs this across the module's boundary: a start that throws leaves
        // an empty textbook, not a half-bound viewer or an exception in the lesson.
        try {
            keep(*this);
        } catch (const std::exception& e) {
            stage().reportOnce(std::string("viewer: its start failed: ") + e.what());
            removeAllChildren();
        } catch (...) {
            stage().reportOnce("viewer: its start failed");
            removeAllChildren();
        }
    }
}

}  // namespace viewer
