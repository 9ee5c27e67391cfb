#pragma once
// The viewer root: the module's one-frame clip. It keeps the module's library (its
// classes and its start) alive as long as it lives, and runs its frame action from
// that library, not the lesson's.

#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "stage/Clip.h"
#include "stage/Library.h"
#include "viewer/ImageTiles.h"

namespace viewer {

constexpr const char* rootClass = "quarnelRoot_1";

class ViewerRoot : public stage::Clip {
public:
    ViewerRoot(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def,
               std::shared_ptr<const stage::Library> library);
    ~ViewerRoot() override;

    // `imageList`, the parsed page list, and `imageDP`, the items that feed the tiles.
    pugi::xml_document imageList;
    std::vector<Item> imageDP;
    // The behaviour's own state, kept as long as the root.
    void keep(std::shared_ptr<void> behaviour) { behaviour_ = std::move(behaviour); }

protected:
    void onAdded() override;

private:
    std::shared_ptr<const stage::Library> library_;
    std::shared_ptr<void> behaviour_;
};

// The viewer's behaviour: its start and the operations its controls are bound to.
void registerViewerBehaviour(stage::Library& library);

}  // namespace viewer
