#pragma once
// Plain value types shared by every layer. Units: pixels of the owner's space,
// angles in degrees (as authored), opacity 0..1.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace stage {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    static Rect fromSize(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    Point centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    Rect united(const Rect& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline std::optional<Rect> unite(std::optional<Rect> a, std::optional<Rect> b) {
    if (!a) return b;
    if (!b) return a;
    return a->united(*b);
}

// Row-major 2x3 affine matrix: x' = a*x + c*y + e, y' = b*x + d*y + f (Cairo's order).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotateDegrees(double deg) {
        const double r = deg * std::numbers::pi / 180.0;
        return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    }
    // (*this) after applying `inner` first: result(p) = this(inner(p)).
    Affine operator*(const Affine& m) const {
        return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
                b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    std::optional<Affine> inverted() const {
        const double det = a * d - b * c;
        if (std::abs(det) < 1e-12) return std::nullopt;
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return Affine{ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
    }
    Rect apply(const Rect& r) const {
        const Point p[4] = {apply(Point{r.x0, r.y0}), apply(Point{r.x1, r.y0}), apply(Point{r.x0, r.y1}),
                            apply(Point{r.x1, r.y1})};
        Rect out{p[0].x, p[0].y, p[0].x, p[0].y};
        for (const auto& q : p) out = out.united({q.x, q.y, q.x, q.y});
        return out;
    }
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

// Position, scale, rotation and opacity of one instance in its owner's space.
struct Transform {
    double x = 0, y = 0;
    double scaleX = 1, scaleY = 1;
    double rotation = 0;  // degrees, clockwise on screen
    double alpha = 1;
    Affine matrix() const {
        // Upright, as nearly every node is: the same matrix without a sine and a cosine.
        if (rotation == 0 && std::isfinite(scaleX) && std::isfinite(scaleY))
            return {scaleX, 0, 0, scaleY, x, y};
        return Affine::translate(x, y) * Affine::rotateDegrees(rotation) * Affine::scale(scaleX, scaleY);
    }
    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace stage
