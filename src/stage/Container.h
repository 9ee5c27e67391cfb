#pragma once
// A clip that also holds children made by code (a loader added to a container,
// a holder's loader). They stay through the clip's own frame changes and go with it.

#include "stage/Clip.h"

namespace stage {

class Container : public Clip {
public:
    using Clip::Clip;
    // Takes `child` in front of the other children, keeping its name and transform;
    // it starts as any new instance does. Returns it, or nullptr when the stage is full
    // (the child is then discarded, reported once) or it was discarded while starting:
    // use the node only through the result.
    template <class T>
    [[nodiscard]] T* adopt(std::unique_ptr<T> child) {
        return static_cast<T*>(adoptNode(std::move(child)));
    }

protected:
    [[nodiscard]] DisplayObject* adoptNode(std::unique_ptr<DisplayObject> child);
    // Discards every child, adopted or placed.
    void clearChildren() { removeAllChildren(); }
};

}  // namespace stage
