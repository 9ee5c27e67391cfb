// The section menu's animated items (live from the end of their animation) and the
// animated title label of the current entry (stops on its last frame).

#include "shell/Behaviours.h"
#include "stage/Lookup.h"

namespace shell {

void registerMenuBehaviour(stage::Library& library, Sections sections) {
    for (const Section& s : sections) {
        if (s.item) {
            const std::string label(s.label), button(s.item->button);
            library.setAction(std::string(s.item->clip), lastFrame(library, s.item->clip),
                              [label, button](stage::Clip& self) {
                                  stage::Clip& root = lessonRoot(self);
                                  onClick(self, button, "go", [&root, label] { root.gotoAndPlay(label); });
                                  self.stop();
                              });
        }
        if (!s.title.empty())
            library.setAction(std::string(s.title), lastFrame(library, s.title),
                              [](stage::Clip& self) { self.stop(); });
    }
}

}  // namespace shell
