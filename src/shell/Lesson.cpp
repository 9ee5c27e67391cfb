#include "shell/Lesson.h"

#include <algorithm>
#include <cstdint>

#include "defs/DefinitionFile.h"
#include "files/ReadFile.h"
#include "shell/Behaviours.h"

namespace shell {

Lesson::Lesson(const std::filesystem::path& assetDir, stage::Services services, Sections sections)
    : mute_(std::make_unique<stage::SoundSwitch>(services.sound)) {
    services.sound = mute_.get();
    services.mute = mute_.get();
    stage_ = std::make_unique<stage::Stage>(library_, services, designWidth, designHeight);
    // Tab goes through the page first, then the menu strip, then the header above it.
    stage_->focus().setTrailingBands({{0, menuTop, designWidth, menuBottom}, {0, 0, designWidth, menuTop}});
    stage::Diagnostics& diagnostics = stage_->diagnostics();
    // Classes made in C++ come before the data that places them.
    registerNodeClasses(library_);
    const auto clipDir = assetDir / "clips";
    const auto files = defs::definitionFilesIn(clipDir);
    if (files.empty()) {
        diagnostics.report(files::utf8(clipDir) + ": no definition files found");
    } else {
        // Named when missing or not a file: what it defined would otherwise be told only by its absence.
        std::vector<std::string_view> wanted(shellFiles.begin(), shellFiles.end());
        for (const Section& s : sections)
            if (!s.definitions.empty()) wanted.push_back(s.definitions);
        for (std::string_view name : wanted)
            if (std::find(files.begin(), files.end(), clipDir / name) == files.end())
                if (auto check = files::checkFile(clipDir / name, SIZE_MAX, "definition file"); !check)
                    diagnostics.report(check.error());
    }
    defs::loadDefinitions(files, library_, diagnostics);
    // Behaviours follow the data: frames and page counts are the definitions' own.
    registerBehaviours(library_, sections);
    for (const Section& s : sections)
        if (s.behaviours) s.behaviours(library_, s);
    for (const auto& e : library_.checkActions()) diagnostics.report(e);
}

void registerBehaviours(stage::Library& library, Sections sections) {
    registerRootBehaviour(library, sections);
    registerMenuBehaviour(library, sections);
    registerPanelBehaviour(library, sections);
    registerMuteBehaviour(library);
}

int lastFrame(const stage::Library& library, std::string_view clipClass) {
    const auto def = library.clip(std::string(clipClass));
    return def ? def->frames : 1;
}

bool Lesson::start() { return stage_->start(rootClass) != nullptr; }

}  // namespace shell
