// Each section panel plays its opening and rests on frame 40 with its captions.

#include "shell/Behaviours.h"
#include "stage/Clip.h"

namespace shell {

void registerPanelBehaviour(stage::Library& library) {
    for (const char* cls : {"summary_15", "question_22", "help_55", "book_60"})
        library.setAction(cls, 40, [](stage::Clip& self) { self.stop(); });
}

}  // namespace shell
