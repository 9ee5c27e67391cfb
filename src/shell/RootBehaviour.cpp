// The lesson root: the home menu, the forward buttons of each screen, exit and
// full screen.

#include "shell/Behaviours.h"
#include "shell/Lesson.h"
#include "stage/Container.h"
#include "stage/ContentLoader.h"
#include "stage/Lookup.h"
#include "viewer/Quarnel.h"

namespace shell {

namespace {

// Binds each named forward button of the frame to its section's label.
void bindForward(stage::Clip& root, std::initializer_list<std::pair<const char*, const char*>> buttons) {
    for (const auto& [button, label] : buttons) {
        std::string target = label;
        onClick(root, button, "go", [&root, target] { root.gotoAndPlay(target); });
    }
}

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

void registerRootBehaviour(stage::Library& library) {
    library.setAction(rootClass, "rr", [](stage::Clip& root) {
        bindForward(root,
                    {{"button_1", "rr1"}, {"button_2", "rr2"}, {"button_3", "rr3"}, {"button_4", "rr4"}});
        onClick(root, "ext", "quit", [&root] {
            if (auto* p = root.stage().services().platform) quitLesson(*p);
        });
        fullScreen(root);
        root.stop();
    });
    library.setAction(rootClass, "rr1", [](stage::Clip& root) {
        bindForward(root, {{"button_2", "rr2"}, {"button_3", "rr3"}, {"button_4", "rr4"}});
        root.stop();
    });
    library.setAction(rootClass, "rr2", [](stage::Clip& root) {
        bindForward(root, {{"button_3", "rr3"}, {"button_4", "rr4"}});
        root.stop();
    });
    library.setAction(rootClass, "rr3", [](stage::Clip& root) {
        bindForward(root, {{"button_4", "rr4"}});
        root.stop();
    });
    // The textbook's container takes the viewer's loader from code.
    library.addNodeClass("mbk_50", [](stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<stage::Container>(stage, std::move(def));
    });
    library.setAction(rootClass, "rr4", [](stage::Clip& root) {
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
    });
    // The resting frame of the textbook, one after its label.
    library.setAction(rootClass, 41, [](stage::Clip& root) { root.stop(); });
}

}  // namespace shell
