#include "viewer/Transitions.h"

#include <cmath>

namespace viewer {

std::string_view nameOf(Effect e) { return effectNames[std::size_t(e) - 1]; }

std::optional<Effect> effectNamed(std::string_view name) {
    for (std::size_t i = 0; i < effectNames.size(); ++i)
        if (effectNames[i] == name) return Effect(i + 1);
    return std::nullopt;
}

Effect randomEffect(double r) {
    // floor(x + 0.5) rounds a half upwards, as the choice wants; 9r < 9 keeps n within 1..10.
    const int n = int(std::floor(r * 9 + 0.5)) + 1;
    return Effect(std::clamp(n, 1, 10));
}

Entrance::Entrance(Effect effect, std::vector<int> order) : effect_(effect), order_(std::move(order)) {}

double Entrance::eased() const {
    // Ease out: quick at first, settling into place.
    const double t = std::clamp(progress(), 0.0, 1.0);
    return 1 - (1 - t) * (1 - t);
}

double Entrance::alpha() const {
    if (finished()) return 1;
    return effect_ == Effect::Fade ? progress() : 1;
}

stage::Affine Entrance::motion(const stage::Rect& page, const stage::Rect& view) const {
    if (finished()) return {};
    const double e = eased();
    switch (effect_) {
        case Effect::Fly: {
            // From beyond the right edge of what is in view, the way an Arabic book's next page comes.
            const double from = view.x1 - page.x0;
            return stage::Affine::translate(from * (1 - e), 0);
        }
        case Effect::Rotate:
            return stage::Affine::rotateDegrees(-90 * (1 - e)) *
                   stage::Affine::scale(std::max(e, 0.001), std::max(e, 0.001));
        case Effect::Squeeze:
            return stage::Affine::scale(std::max(e, 0.001), 1);
        case Effect::Zoom:
            return stage::Affine::scale(std::max(e, 0.001), std::max(e, 0.001));
        default:
            return {};
    }
}

std::optional<stage::Path> Entrance::mask(const stage::Rect& page) const {
    if (finished()) return std::nullopt;
    const double t = progress(), e = eased();
    stage::Path p;
    switch (effect_) {
        case Effect::Blinds: {
            // Ten strips, each opening downwards from its top edge.
            constexpr int strips = 10;
            const double h = page.height() / strips;
            for (int i = 0; i < strips; ++i) {
                const double y = page.y0 + i * h;
                const auto strip = stage::Path::rect({page.x0, y, page.x1, y + h * e});
                p.segments.insert(p.segments.end(), strip.segments.begin(), strip.segments.end());
            }
            return p;
        }
        case Effect::Iris: {
            // A circle from the centre that covers the corners at the end.
            const stage::Point c = page.centre();
            const double r = std::max(0.0, e * std::hypot(page.width(), page.height()) / 2);
            constexpr double k = 0.5522847498;
            p.moveTo({c.x + r, c.y});
            p.curveTo({c.x + r, c.y + r * k}, {c.x + r * k, c.y + r}, {c.x, c.y + r});
            p.curveTo({c.x - r * k, c.y + r}, {c.x - r, c.y + r * k}, {c.x - r, c.y});
            p.curveTo({c.x - r, c.y - r * k}, {c.x - r * k, c.y - r}, {c.x, c.y - r});
            p.curveTo({c.x + r * k, c.y - r}, {c.x + r, c.y - r * k}, {c.x + r, c.y});
            p.close();
            return p;
        }
        case Effect::PixelDissolve: {
            const int cells = dissolveColumns * dissolveRows;
            const int shown = int(std::floor(t * cells));
            const double w = page.width() / dissolveColumns, h = page.height() / dissolveRows;
            for (int i = 0; i < shown && i < int(order_.size()); ++i) {
                const int cell = order_[std::size_t(i)];
                const int column = cell % dissolveColumns, row = cell / dissolveColumns;
                const double x = page.x0 + column * w, y = page.y0 + row * h;
                // A hair of overlap so that no seam shows between neighbours.
                const auto r = stage::Path::rect({x - 0.01, y - 0.01, x + w + 0.01, y + h + 0.01});
                p.segments.insert(p.segments.end(), r.segments.begin(), r.segments.end());
            }
            if (p.segments.empty()) p = stage::Path::rect({page.x0, page.y0, page.x0, page.y0});
            return p;
        }
        case Effect::Wipe:
            // The uncovering edge runs from right to left, as the page is read.
            return stage::Path::rect({page.x1 - page.width() * e, page.y0, page.x1, page.y1});
        default:
            return std::nullopt;
    }
}

double Entrance::flash() const {
    if (effect_ != Effect::Photo || finished()) return 0;
    // Burnt white at the start, settling into the picture.
    return std::pow(1 - progress(), 1.6);
}

}  // namespace viewer
