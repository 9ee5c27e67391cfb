// Each section panel plays its opening and rests on its last frame with its captions.

#include "shell/Behaviours.h"
#include "stage/Clip.h"

namespace shell {

void registerPanelBehaviour(stage::Library& library, Sections sections) {
    for (const Section& s : sections)
        if (!s.panel.empty())
            library.setAction(std::string(s.panel), lastFrame(library, s.panel),
                              [](stage::Clip& self) { self.stop(); });
}

}  // namespace shell
