#pragma once
// The ten entrance effects of a page step, each over 0.25 s on the page holder,
// and the names `transitionType` accepts.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "stage/Canvas.h"
#include "stage/Geometry.h"

namespace viewer {

enum class Effect { Blinds = 1, Fade, Fly, Iris, Photo, PixelDissolve, Rotate, Squeeze, Wipe, Zoom };

constexpr std::array<std::string_view, 10> effectNames = {
    "Blinds", "Fade", "Fly", "Iris", "Photo", "PixelDissolve", "Rotate", "Squeeze", "Wipe", "Zoom"};
constexpr std::string_view randomName = "Random";
std::string_view nameOf(Effect e);
// Exact and case-sensitive; "Random" is not an effect of its own.
std::optional<Effect> effectNamed(std::string_view name);
// The uneven choice of "Random" from r in [0, 1): round(9r) + 1, a half rounding up.
Effect randomEffect(double r);

// 0.25 s of the 24-per-second frame clock.
constexpr int effectTicks = 6;

// One running effect, at `progress` from 0 (hidden) to 1 (fully shown), over a page
// that fills `page` in the holder's coordinates (its origin at the page's centre).
class Entrance {
public:
    // `order` is the reveal order of the dissolve's cells, drawn when the effect starts.
    Entrance(Effect effect, std::vector<int> order = {});
    Effect effect() const { return effect_; }
    double progress() const { return double(ticks_) / effectTicks; }
    bool finished() const { return ticks_ >= effectTicks; }
    void advance() {
        if (ticks_ < effectTicks) ++ticks_;
    }

    // The holder's opacity while it runs.
    double alpha() const;
    // Extra motion inside the holder, after the user's zoom and position.
    stage::Affine motion(const stage::Rect& page, const stage::Rect& view) const;
    // What of the page shows; nullopt: all of it.
    std::optional<stage::Path> mask(const stage::Rect& page) const;
    // White laid over the page, for the flash.
    double flash() const;

    static constexpr int dissolveColumns = 12, dissolveRows = 17;

private:
    double eased() const;
    Effect effect_;
    int ticks_ = 0;
    std::vector<int> order_;
};

}  // namespace viewer
