// Each section panel plays its opening and rests on its last frame with its captions.
// The section's own content, placed on the board after the panel, appears with the
// captions: drawn at its resting place while the board slid in under it, the board's
// border would cut through its lines.

#include "shell/Behaviours.h"
#include "stage/Button.h"
#include "stage/Clip.h"

namespace shell {

namespace {

bool isPanel(const stage::DisplayObject& node, Sections sections) {
    for (const Section& s : sections)
        if (!s.panel.empty() && node.className() == s.panel) return true;
    return false;
}

// What rides on the panel: the siblings after it that stand on the board, not the menu
// above it, nor a control of the lesson's own there (the way home stays, as the menu does).
void showContent(stage::Clip& panel, bool shown) {
    const stage::DisplayObject* owner = panel.parent();
    if (!owner) return;
    bool after = false;
    for (const auto& c : owner->children()) {
        if (c.get() == &panel) {
            after = true;
        } else if (after && c->transform().y >= panel.transform().y &&
                   !dynamic_cast<stage::Button*>(c.get())) {
            c->setAlpha(shown ? 1 : 0);
        }
    }
}

}  // namespace

void holdSectionContent(stage::Clip& root, Sections sections) {
    for (const auto& c : root.children())
        if (auto* panel = dynamic_cast<stage::Clip*>(c.get()); panel && isPanel(*panel, sections))
            showContent(*panel, panel->currentFrame() >= panel->totalFrames());
}

void registerPanelBehaviour(stage::Library& library, Sections sections) {
    for (const Section& s : sections)
        if (!s.panel.empty())
            library.setAction(std::string(s.panel), lastFrame(library, s.panel), [](stage::Clip& self) {
                self.stop();
                showContent(self, true);
            });
}

}  // namespace shell
