#include "shell/Lesson.h"

#include "defs/DefinitionFile.h"
#include "shell/Behaviours.h"

namespace shell {

Lesson::Lesson(const std::filesystem::path& assetDir, stage::Services services, Registrar registrar) {
    if (registrar) registrar(library_);
    const auto clipDir = assetDir / "clips";
    const auto files = defs::definitionFilesIn(clipDir);
    if (files.empty()) problems_.push_back(clipDir.string() + ": no definition files found");
    auto report = defs::loadDefinitions(files, library_);
    problems_.insert(problems_.end(), report.errors.begin(), report.errors.end());
    stage_ = std::make_unique<stage::Stage>(library_, services, designWidth, designHeight);
}

void registerBehaviours(stage::Library& library) {
    registerRootBehaviour(library);
    registerMenuBehaviour(library);
    registerPanelBehaviour(library);
}

bool Lesson::start() { return stage_->start(rootClass) != nullptr; }

}  // namespace shell
