// The lesson root: each screen binds the forward buttons of the entries after it,
// the home screen also exit and full screen, and the textbook hosts the viewer.

#include "shell/Behaviours.h"
#include "shell/Lesson.h"
#include "stage/Container.h"
#include "stage/ContentLoader.h"
#include "stage/Lookup.h"
#include "viewer/Quarnel.h"

namespace shell {

namespace {

void fullScreen(stage::Clip& root) {
    if (auto* p = root.stage().services().platform) p->requestFullScreen();
}

}  // namespace

void quitLesson(stage::Platform& platform) {
    if (platform.osName().find("Windows") != std::string::npos)
        platform.hostCommand("quit");
    else
        platform.exitApplication();
}

void registerNodeClasses(stage::Library& library) {
    // The textbook's container takes the viewer's loader from code.
    library.addNodeClass("mbk_50", [](stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<stage::Container>(stage, std::move(def));
    });
}

void enterHome(stage::Clip& root) {
    onClick(root, "ext", "quit", [&root] {
        if (auto* p = root.stage().services().platform) quitLesson(*p);
    });
    fullScreen(root);
}

void enterTextbook(stage::Clip& root) {
    onClick(root, "ret", "home", [&root] { root.gotoAndPlay(1); });
    // A fresh loader and request on every entry; the old ones went with the last visit.
    root.fields()["url"] = std::string(QUARNEL_MODULE_FILE);
    auto* mbk = stage::lookup<stage::Container>(root, "mbk");
    auto loader = std::make_unique<stage::ContentLoader>(root.stage());
    loader->setName("myLoader");
    if (auto* myLoader = mbk ? mbk->adopt(std::move(loader)) : nullptr) {
        myLoader->setPosition(0, 30);
        myLoader->setScale(0.5, 0.5);
        myLoader->load({.url = QUARNEL_MODULE_FILE, .kind = stage::LoadRequest::Kind::Module});
    }
    fullScreen(root);
}

void registerRootBehaviour(stage::Library& library, Sections sections) {
    const auto def = library.clip(rootClass);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& here = sections[i];
        const auto later = sections.subspan(i + 1);
        library.setAction(rootClass, std::string(here.label), [&here, later, sections](stage::Clip& root) {
            // The screen's own forward buttons are fresh on every visit.
            for (const Section& s : later) {
                if (s.forward.empty()) continue;
                std::string target(s.label);
                onClick(root, s.forward, "go", [&root, target] { root.gotoAndPlay(target); });
            }
            if (here.entered) here.entered(root);
            holdSectionContent(root, sections);
            if (root.currentFrame() == here.resting) root.stop();
        });
        // A screen entered on the frame before its resting one plays on to it.
        const auto entry = def ? def->frameOf(std::string(here.label)) : std::nullopt;
        if (entry && *entry != here.resting)
            library.setAction(rootClass, here.resting, [](stage::Clip& root) { root.stop(); });
    }
}

}  // namespace shell
