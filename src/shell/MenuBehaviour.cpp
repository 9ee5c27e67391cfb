// The section menu's animated items (live from their binding frame) and the
// animated title label of the current entry (stops on its last frame).

#include "shell/Behaviours.h"
#include "stage/Lookup.h"

namespace shell {

void registerMenuBehaviour(stage::Library& library) {
    struct Item {
        const char* cls;
        const char* label;
        const char* button;
        int bindingFrame;
    };
    for (const Item& item :
         {Item{"Symbol11_19", "rr", "button_8", 10}, Item{"Symbol16_52", "rr1", "button_9", 11},
          Item{"Symbol35_57", "rr2", "button_15", 11}, Item{"Symbol39_63", "rr3", "button_14", 15}}) {
        const std::string label = item.label;
        const std::string button = item.button;
        library.setAction(item.cls, item.bindingFrame, [label, button](stage::Clip& self) {
            stage::Clip& root = lessonRoot(self);
            onClick(self, button, "go", [&root, label] { root.gotoAndPlay(label); });
            self.stop();
        });
    }
    for (const auto& [cls, last] :
         {std::pair{"Symbol4_9", 10}, std::pair{"Symbol15_21", 15}, std::pair{"Symbol2_54", 15},
          std::pair{"Symbol33_56", 15}, std::pair{"Symbol37_62", 17}})
        library.setAction(cls, last, [](stage::Clip& self) { self.stop(); });
}

}  // namespace shell
