#pragma once
// Behaviours find the contents of a frame by instance name. A failed lookup is a
// content fault: it is reported with the clip, the frame and the name, and the
// behaviour carries on without that control.

#include <string>
#include <string_view>

#include "stage/Button.h"
#include "stage/Clip.h"
#include "stage/Stage.h"

namespace stage {

template <class T>
T* lookup(Clip& owner, std::string_view name) {
    if (T* found = owner.childAs<T>(name)) return found;
    owner.stage().reportError("clip " + owner.className() + " frame " + std::to_string(owner.currentFrame()) +
                              ": no " + (std::is_same_v<T, Button> ? "button" : "instance") + " named " +
                              std::string(name));
    return nullptr;
}

// Binds a click on the named button of `owner` to `handler`, keyed by `id`.
inline void onClick(Clip& owner, std::string_view button, std::string id, Button::Handler handler) {
    if (auto* b = lookup<Button>(owner, button))
        b->bind(ButtonEvent::Click, std::move(id), std::move(handler));
}

// The lesson root, from anywhere in the tree.
inline Clip& lessonRoot(Clip& anyClip) { return *anyClip.stage().root(); }

}  // namespace stage
