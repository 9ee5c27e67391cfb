/*
 * Works out what a definition holds for one frame: a placement's transform from its keys, and the
 * label and frame that belong together. Placement::at clamps outside the keys; between two of them
 * it bends the elapsed fraction with shape and blends every transform field by it with mix.
 */
#include "stage/Definitions.h"

#include <algorithm>

namespace stage {

namespace {

double shape(Ease ease, double t) {
    switch (ease) {
        case Ease::Linear:
            return t;
        case Ease::In:
            return t * t;
        case Ease::Out:
            return 1 - (1 - t) * (1 - t);
        case Ease::InOut:
            return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

Transform Placement::at(int frame) const {
    if (keys.empty()) return initial;
    if (frame <= keys.front().frame) return keys.front().value;
    if (frame >= keys.back().frame) return keys.back().value;
    // The returns above guarantee a key after `frame` and one before it. Of keys sharing a frame
    // the last becomes k0, so the divisor below is never zero.
    auto next =
        std::upper_bound(keys.begin(), keys.end(), frame, [](int f, const Key& k) { return f < k.frame; });
    const Key& k1 = *next;
    const Key& k0 = *(next - 1);
    // The earlier key's ease applies: from frame 10 to 20 with Ease::In, frame 15 gives 0.5,
    // shaped to 0.25.
    const double t = shape(k0.ease, double(frame - k0.frame) / double(k1.frame - k0.frame));
    const Transform& a = k0.value;
    const Transform& b = k1.value;
    return {mix(a.x, b.x, t),
            mix(a.y, b.y, t),
            mix(a.scaleX, b.scaleX, t),
            mix(a.scaleY, b.scaleY, t),
            mix(a.rotation, b.rotation, t),
            mix(a.alpha, b.alpha, t)};
}

std::optional<int> ClipDef::frameOf(const std::string& label) const {
    auto it = labels.find(label);
    if (it == labels.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ClipDef::labelOn(int frame) const {
    // Of several labels on one frame, the first in the map's sorted order is returned.
    for (const auto& [name, f] : labels)
        if (f == frame) return name;
    return std::nullopt;
}

}  // namespace stage
