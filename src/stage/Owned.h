#pragma once
// The one owner type for a C library's handle: released once, by the function the
// library names for it, when the owner goes.

#include <memory>

namespace stage {

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* p) const {
        release(p);
    }
};

template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

}  // namespace stage
