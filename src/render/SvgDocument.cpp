/*
 * Reads an SVG document into a node tree and draws it through Cairo. parse comes first: it checks
 * nesting, indexes ids and settles the viewBox and size, which sizeFromContents can replace by the
 * extent of the ink. render maps the viewBox into the target box and walks down from the root; for
 * an element, draw computes the style from its parent's, applies transform and clip, then recurses
 * or builds a path and paints it. A Walk made per call carries the element count and the
 * references being followed, so that repetition and loops stay bounded.
 */
#include "render/SvgDocument.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/CairoHandles.h"

namespace render {

namespace {

constexpr double kPi = std::numbers::pi;

// ---- small parsers ---------------------------------------------------------------------

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A number at the front of `s` (SVG's grammar: sign, digits, fraction, exponent), which it
// consumes, with the separators after it.
class Scanner {
public:
    // `bounded` refuses numbers beyond 1e7 in size; parse turns it off for the document's own
    // width and height.
    explicit Scanner(std::string_view s, bool bounded = true) : s_(s), bounded_(bounded) {}

    void skipSeparators() {
        while (pos_ < s_.size() && (isSpace(s_[pos_]) || s_[pos_] == ',')) ++pos_;
    }
    bool atEnd() {
        skipSeparators();
        return pos_ >= s_.size();
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    void advance() { ++pos_; }

    // Finds the end of the number by hand before converting it, so that what follows stays for the
    // caller: from "12px" it takes 12 and leaves "px" to rest(). Separators are skipped ahead of
    // the number, not after it. Text that does not match leaves the position where the number
    // should have begun, while a number out of bounds is consumed and still yields nothing.
    std::optional<double> number() {
        skipSeparators();
        std::size_t p = pos_;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
        const std::size_t digits = p;
        while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) ++p;
        if (p < s_.size() && s_[p] == '.') {
            ++p;
            while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) ++p;
        }
        // A bare sign, or a point with no digit on either side, is no number; "5." and ".5" both
        // pass.
        if (p == digits || (p == digits + 1 && s_[digits] == '.')) return std::nullopt;
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            // The exponent counts if a digit follows the e, after an optional sign. In "2em" none
            // does, so the number ends at 2 and the unit survives.
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
                while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) ++q;
                p = q;
            }
        }
        std::size_t start = pos_;
        // from_chars accepts a leading minus but not a plus.
        if (s_[start] == '+') ++start;
        double v = 0;
        const auto r = std::from_chars(s_.data() + start, s_.data() + p, v);
        if (r.ec != std::errc()) return std::nullopt;
        pos_ = p;
        // Far past any drawing's size, and past what Cairo's fixed-point coordinates hold.
        if (!std::isfinite(v) || (bounded_ && std::fabs(v) > 1e7)) return std::nullopt;
        return v;
    }

    // An arc's flag, which may stand without a separator before the next number ("01").
    std::optional<bool> flag() {
        skipSeparators();
        if (pos_ < s_.size() && (s_[pos_] == '0' || s_[pos_] == '1')) return s_[pos_++] == '1';
        return std::nullopt;
    }

    std::string_view rest() const { return s_.substr(pos_); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    bool bounded_;
};

// Unlike parseLength, this wants the whole text to be one number: "3" passes, "3px" does not.
std::optional<double> parseNumber(std::string_view s) {
    Scanner sc(trim(s));
    auto v = sc.number();
    if (!v || !sc.atEnd()) return std::nullopt;
    return v;
}

// A length in pixels; `percentOf` is what 100 % stands for.
std::optional<double> parseLength(std::string_view s, double percentOf = 0, bool bounded = true) {
    s = trim(s);
    Scanner sc(s, bounded);
    auto v = sc.number();
    if (!v) return std::nullopt;
    const std::string_view unit = trim(sc.rest());
    // An inch is 90 pixels here, so 72pt, 6pc, 25.4mm and 2.54cm come to 90 as well.
    constexpr double dpi = 90;
    if (unit.empty() || unit == "px") return *v;
    if (unit == "pt") return *v * dpi / 72;
    if (unit == "pc") return *v * dpi / 6;
    if (unit == "in") return *v * dpi;
    if (unit == "mm") return *v * dpi / 25.4;
    if (unit == "cm") return *v * dpi / 2.54;
    if (unit == "%") return *v * percentOf / 100;
    // Font sizes are not tracked, so an em is a fixed 16 pixels.
    if (unit == "em") return *v * 16;
    return std::nullopt;
}

// A missing attribute and an unreadable one both give `fallback`. A caller can therefore pass a
// value outside the valid range to learn that nothing was set, as shapePath does with -1 for
// corner radii.
double lengthOr(const pugi::xml_attribute& a, double fallback, double percentOf = 0) {
    if (!a) return fallback;
    return parseLength(a.value(), percentOf).value_or(fallback);
}

// Stops at the first thing that is not a number and keeps what came before it: "10,20 x 30" gives
// {10, 20}. Callers that need a certain count check the size.
std::vector<double> numberList(std::string_view s) {
    std::vector<double> out;
    Scanner sc(s);
    while (!sc.atEnd()) {
        auto v = sc.number();
        if (!v) break;
        out.push_back(*v);
    }
    return out;
}

cairo_matrix_t identity() {
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    return m;
}

// `a` applied after `b`, as the transform list "b a" reads from the right... kept explicit:
// the result maps a point through `inner` first and then `outer`.
cairo_matrix_t compose(const cairo_matrix_t& outer, const cairo_matrix_t& inner) {
    cairo_matrix_t r;
    // Cairo's product applies its first operand first, hence `inner` ahead of `outer`.
    cairo_matrix_multiply(&r, &inner, &outer);
    return r;
}

// Works through the list from left to right and puts each transform inside what is gathered so
// far. With "translate(10 0) scale(2)" the point (1, 1) is first scaled to (2, 2) and then moved
// to (12, 2). Empty text gives the identity, and so does a list broken at its first entry.
cairo_matrix_t parseTransform(std::string_view s) {
    cairo_matrix_t result = identity();
    while (true) {
        s = trim(s);
        while (!s.empty() && (s.front() == ',' || isSpace(s.front()))) s.remove_prefix(1);
        const auto open = s.find('(');
        if (open == std::string_view::npos) break;
        const auto close = s.find(')', open);
        if (close == std::string_view::npos) break;
        const std::string_view name = trim(s.substr(0, open));
        const auto v = numberList(s.substr(open + 1, close - open - 1));
        s.remove_prefix(close + 1);
        cairo_matrix_t m = identity();
        if (name == "matrix" && v.size() == 6) {
            cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (name == "translate" && !v.empty()) {
            // A missing second value means 0 for a move, but the same factor on both axes for a
            // scale.
            cairo_matrix_init_translate(&m, v[0], v.size() > 1 ? v[1] : 0);
        } else if (name == "scale" && !v.empty()) {
            cairo_matrix_init_scale(&m, v[0], v.size() > 1 ? v[1] : v[0]);
        } else if (name == "rotate" && !v.empty()) {
            const double a = v[0] * kPi / 180;
            // Turning about a centre moves that centre to the origin, rotates, and moves back:
            // rotate(90 10 10) takes (20, 10) to (10, 0), then (0, 10), then (10, 20). With two
            // values the second is ignored and the turn is about the origin.
            if (v.size() >= 3) {
                cairo_matrix_init_translate(&m, v[1], v[2]);
                cairo_matrix_rotate(&m, a);
                cairo_matrix_translate(&m, -v[1], -v[2]);
            } else {
                cairo_matrix_init_rotate(&m, a);
            }
        } else if (name == "skewX" && !v.empty()) {
            // Adds tan(angle) times y to x, so 45 degrees takes (0, 1) to (1, 1); skewY does the
            // same with the axes swapped.
            cairo_matrix_init(&m, 1, 0, std::tan(v[0] * kPi / 180), 1, 0, 0);
        } else if (name == "skewY" && !v.empty()) {
            cairo_matrix_init(&m, 1, std::tan(v[0] * kPi / 180), 0, 1, 0, 0);
        } else {
            break;  // a broken list ends the transform where it breaks, as browsers do
        }
        // The list applies right to left: the last transform touches the point first.
        result = compose(result, m);
    }
    return result;
}

struct Color {
    double r = 0, g = 0, b = 0;
};

// Channels come out between 0 and 1. Text it cannot read gives nothing, on which applyProperty
// leaves the style as it was. Names have to match the table exactly, in lower case.
std::optional<Color> parseColor(std::string_view s) {
    s = trim(s);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (!s.empty() && s.front() == '#') {
        s.remove_prefix(1);
        std::array<int, 6> d{};
        for (std::size_t i = 0; i < s.size() && i < 6; ++i) {
            d[i] = hex(s[i]);
            if (d[i] < 0) return std::nullopt;
        }
        // A three-digit colour stands for doubled digits, which is a factor of 17: #f80 has 15, 8
        // and 0 and becomes 255, 136 and 0.
        if (s.size() == 3) return Color{d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0};
        if (s.size() == 6)
            return Color{(d[0] * 16 + d[1]) / 255.0, (d[2] * 16 + d[3]) / 255.0, (d[4] * 16 + d[5]) / 255.0};
        return std::nullopt;
    }
    if (s.substr(0, 4) == "rgb(" && s.back() == ')') {
        const std::string_view inner = s.substr(4, s.size() - 5);
        // One percent sign switches the whole triple to a scale of 100: rgb(50%, 0%, 100%) gives
        // 0.5, 0, 1. The signs are blanked first, as numberList would stop at them.
        const bool percent = inner.find('%') != std::string_view::npos;
        std::string cleaned(inner);
        std::replace(cleaned.begin(), cleaned.end(), '%', ' ');
        const auto v = numberList(cleaned);
        if (v.size() != 3) return std::nullopt;
        const double k = percent ? 100.0 : 255.0;
        auto c = [k](double x) { return std::clamp(x / k, 0.0, 1.0); };
        return Color{c(v[0]), c(v[1]), c(v[2])};
    }
    static const std::unordered_map<std::string_view, Color> named = {
        {"black", {0, 0, 0}},
        {"white", {1, 1, 1}},
        {"red", {1, 0, 0}},
        {"lime", {0, 1, 0}},
        {"green", {0, 128 / 255.0, 0}},
        {"blue", {0, 0, 1}},
        {"yellow", {1, 1, 0}},
        {"cyan", {0, 1, 1}},
        {"aqua", {0, 1, 1}},
        {"magenta", {1, 0, 1}},
        {"fuchsia", {1, 0, 1}},
        {"gray", {128 / 255.0, 128 / 255.0, 128 / 255.0}},
        {"grey", {128 / 255.0, 128 / 255.0, 128 / 255.0}},
        {"silver", {192 / 255.0, 192 / 255.0, 192 / 255.0}},
        {"maroon", {128 / 255.0, 0, 0}},
        {"navy", {0, 0, 128 / 255.0}},
        {"olive", {128 / 255.0, 128 / 255.0, 0}},
        {"purple", {128 / 255.0, 0, 128 / 255.0}},
        {"teal", {0, 128 / 255.0, 128 / 255.0}},
        {"orange", {1, 165 / 255.0, 0}},
    };
    const auto it = named.find(s);
    if (it != named.end()) return it->second;
    return std::nullopt;
}

// ---- style -----------------------------------------------------------------------------

struct Paint {
    enum class Kind { None, Color, Url, CurrentColor } kind = Kind::None;
    Color color;
    std::string url;  // the id, without '#'
    std::optional<Color> fallback;
};

// Has three outcomes: a paint to use, the kind None for "none", and nothing for unreadable text,
// which leaves the paint in force as it was. A url is kept as an id and looked up when the shape
// is painted. A colour after it, as in "url(#a) red", is used when the id does not lead to a
// linear gradient.
std::optional<Paint> parsePaint(std::string_view s) {
    s = trim(s);
    Paint p;
    if (s == "none") return p;
    if (s == "currentColor") {
        p.kind = Paint::Kind::CurrentColor;
        return p;
    }
    if (s.substr(0, 4) == "url(") {
        const auto close = s.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view id = trim(s.substr(4, close - 4));
        if (!id.empty() && (id.front() == '\'' || id.front() == '"')) id = id.substr(1, id.size() - 2);
        if (!id.empty() && id.front() == '#') id.remove_prefix(1);
        p.kind = Paint::Kind::Url;
        p.url = std::string(id);
        const std::string_view after = trim(s.substr(close + 1));
        if (!after.empty() && after != "none") p.fallback = parseColor(after);
        return p;
    }
    if (auto c = parseColor(s)) {
        p.kind = Paint::Kind::Color;
        p.color = *c;
        return p;
    }
    return std::nullopt;
}

// What an element inherits, and what it sets for itself.
struct Style {
    // A shape with no style of its own or from above is filled black and not stroked.
    Paint fill{Paint::Kind::Color, {0, 0, 0}, {}, {}};
    Paint stroke;
    Color color;
    double fillOpacity = 1, strokeOpacity = 1;
    double strokeWidth = 1, miterLimit = 4, dashOffset = 0;
    std::vector<double> dashes;
    cairo_fill_rule_t fillRule = CAIRO_FILL_RULE_WINDING;
    cairo_fill_rule_t clipRule = CAIRO_FILL_RULE_WINDING;
    cairo_line_cap_t lineCap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t lineJoin = CAIRO_LINE_JOIN_MITER;
    // Inherited but not final: a child of a hidden group can set itself visible again, whereas
    // displayed = false ends the walk at that element.
    bool visible = true;
    // Not inherited:
    double opacity = 1;
    std::string clipPath;
    bool displayed = true;
};

// "40%" and "0.4" both give 0.4. Values past the ends are clamped, so "1.7" gives 1, and
// unreadable text gives `fallback`.
double unitInterval(std::string_view v, double fallback) {
    v = trim(v);
    if (!v.empty() && v.back() == '%') {
        auto n = parseNumber(v.substr(0, v.size() - 1));
        return n ? std::clamp(*n / 100, 0.0, 1.0) : fallback;
    }
    auto n = parseNumber(v);
    return n ? std::clamp(*n, 0.0, 1.0) : fallback;
}

// Sets the field that `name` stands for and ignores names it does not know, so computeStyle can
// hand it whatever attributes an element has. For paints, colours, widths and opacities, a value
// that cannot be read leaves what was inherited or set by an earlier call.
void applyProperty(Style& st, std::string_view name, std::string_view value) {
    value = trim(value);
    if (value == "inherit") return;
    if (name == "fill") {
        if (auto p = parsePaint(value)) st.fill = *p;
    } else if (name == "stroke") {
        if (auto p = parsePaint(value)) st.stroke = *p;
    } else if (name == "color") {
        if (auto c = parseColor(value)) st.color = *c;
    } else if (name == "fill-opacity") {
        st.fillOpacity = unitInterval(value, st.fillOpacity);
    } else if (name == "stroke-opacity") {
        st.strokeOpacity = unitInterval(value, st.strokeOpacity);
    } else if (name == "opacity") {
        st.opacity = unitInterval(value, st.opacity);
    } else if (name == "stroke-width") {
        if (auto w = parseLength(value); w && *w >= 0) st.strokeWidth = *w;
    } else if (name == "stroke-miterlimit") {
        if (auto w = parseNumber(value); w && *w >= 1) st.miterLimit = *w;
    } else if (name == "stroke-dashoffset") {
        if (auto w = parseLength(value)) st.dashOffset = *w;
    } else if (name == "stroke-dasharray") {
        st.dashes.clear();
        if (value != "none") {
            // Units are blanked rather than converted: "5px 3px" is read as 5 and 3.
            std::string cleaned(value);
            for (char& c : cleaned)
                if (c == '%' || std::isalpha(static_cast<unsigned char>(c))) c = ' ';
            st.dashes = numberList(cleaned);
            double sum = 0;
            bool negative = false;
            for (double d : st.dashes) {
                sum += d;
                negative |= d < 0;
            }
            // Cairo puts a context into an error state, after which it draws nothing more, for a
            // negative dash or a pattern made up of zeros. Such a list is dropped and the stroke
            // becomes solid.
            if (negative || sum <= 0) st.dashes.clear();
            // An odd list is repeated so that dashes and gaps pair up: 5 3 2 becomes 5 3 2 5 3 2.
            // The sum that paintShape takes is then the true period.
            if (st.dashes.size() % 2 == 1) {
                const auto copy = st.dashes;
                st.dashes.insert(st.dashes.end(), copy.begin(), copy.end());
            }
        }
    } else if (name == "fill-rule") {
        st.fillRule = value == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
    } else if (name == "clip-rule") {
        st.clipRule = value == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
    } else if (name == "stroke-linecap") {
        st.lineCap = value == "round"    ? CAIRO_LINE_CAP_ROUND
                     : value == "square" ? CAIRO_LINE_CAP_SQUARE
                                         : CAIRO_LINE_CAP_BUTT;
    } else if (name == "stroke-linejoin") {
        st.lineJoin = value == "round"   ? CAIRO_LINE_JOIN_ROUND
                      : value == "bevel" ? CAIRO_LINE_JOIN_BEVEL
                                         : CAIRO_LINE_JOIN_MITER;
    } else if (name == "visibility") {
        st.visible = value == "visible";
    } else if (name == "display") {
        st.displayed = value != "none";
    } else if (name == "clip-path") {
        // Cleared first, so that "none" in the style attribute removes a clip set by the
        // presentation attribute.
        st.clipPath.clear();
        if (value.substr(0, 4) == "url(") {
            const auto close = value.find(')');
            if (close != std::string_view::npos) {
                std::string_view id = trim(value.substr(4, close - 4));
                if (!id.empty() && id.front() == '#') id.remove_prefix(1);
                st.clipPath = std::string(id);
            }
        }
    }
}

// Calls take(name, value) for each "name: value" of a style attribute.
template <class Take>
void forEachDeclaration(std::string_view css, Take take) {
    // Without a semicolon `semi` is npos: the rest of the text is taken as the last declaration
    // and the loop ends. A piece with no colon is skipped. The name arrives trimmed but the value
    // does not, so the callbacks trim it themselves.
    while (!css.empty()) {
        const auto semi = css.find(';');
        const std::string_view decl = css.substr(0, semi);
        const auto colon = decl.find(':');
        if (colon != std::string_view::npos) take(trim(decl.substr(0, colon)), decl.substr(colon + 1));
        if (semi == std::string_view::npos) break;
        css.remove_prefix(semi + 1);
    }
}

// Inheritance is a copy of the parent's style, in which the three properties that belong to a
// single element are then reset. Without that, a group at opacity 0.5 would hand 0.5 on to its
// children, and they would fade twice, to 0.25.
Style computeStyle(const pugi::xml_node& node, const Style& parent) {
    Style st = parent;
    st.opacity = 1;
    st.clipPath.clear();
    st.displayed = true;
    for (const auto& a : node.attributes()) applyProperty(st, a.name(), a.value());
    // The style attribute outranks the presentation attributes.
    forEachDeclaration(node.attribute("style").value(), [&](std::string_view name, std::string_view value) {
        applyProperty(st, name, value);
    });
    return st;
}

// The leading # is removed so that the result can be looked up with byId. The view points into the
// document's own text and holds only as long as that does.
std::string_view hrefOf(const pugi::xml_node& node) {
    std::string_view h = node.attribute("xlink:href").value();
    if (h.empty()) h = node.attribute("href").value();
    h = trim(h);
    if (!h.empty() && h.front() == '#') h.remove_prefix(1);
    return h;
}

// ---- geometry --------------------------------------------------------------------------

// Cairo splits an arc into segments by its size on the device: a turned-up scale or radius
// would cost millions of them for what no screen shows.
bool drawableRadius(cairo_t* cr, double rx, double ry) {
    // Both axes are measured, since a transform may stretch one and not the other. A radius of
    // 3000 units at a scale of 50 is 150000 device pixels, which is over the limit. Callers then
    // put a straight line for an arc and square corners for round ones, and leave an ellipse out.
    double dx = std::max(rx, ry), dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    double ex = 0, ey = std::max(rx, ry);
    cairo_user_to_device_distance(cr, &ex, &ey);
    return std::max(std::hypot(dx, dy), std::hypot(ex, ey)) < 1e5;
}

// Appends an elliptical arc of SVG's endpoint form to the path.
void arcTo(cairo_t* cr, double x0, double y0, double rx, double ry, double angle, bool large, bool sweep,
           double x, double y) {
    // With coinciding ends the ellipse is undetermined, so no arc is added, as the format asks.
    if (x0 == x && y0 == y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        cairo_line_to(cr, x, y);
        return;
    }
    const double phi = angle * kPi / 180, c = std::cos(phi), s = std::sin(phi);
    // Half the chord, then turned into the ellipse's own axes, where the ellipse stands upright
    // and its centre follows from the radii.
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii too small to span the two ends grow just enough: from (0, 0) to (10, 0) with a radius
    // of 2, lambda is 25 / 4 = 6.25, and the radius becomes 2 x 2.5 = 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Once the radii have been enlarged, num is zero up to rounding and may fall just below it;
    // clamping keeps the square root real.
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two ellipses of this size pass through both ends. The sign picks the centre that gives the
    // wanted size and direction of the arc.
    if (large == sweep) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = c * cx1 - s * cy1 + (x0 + x) / 2, cy = s * cx1 + c * cy1 + (y0 + y) / 2;
    const double t1 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    double dt = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - t1;
    // atan2 differences say nothing about direction, so a full turn is added or taken off to suit
    // the sweep. From (0, 0) to (10, 0) with radius 5 and sweep set, the centre is (5, 0), t1 is
    // pi and dt is -pi, which becomes pi: the arc runs from pi to 2 pi through (5, -5).
    if (sweep && dt < 0) dt += 2 * kPi;
    if (!sweep && dt > 0) dt -= 2 * kPi;
    // Checked here and not at the start, as the radii may have grown above.
    if (!drawableRadius(cr, rx, ry)) {
        cairo_line_to(cr, x, y);
        return;
    }
    // A unit circle is drawn under the ellipse's own matrix. Cairo stores path points in device
    // space, so the outline stays as it is when the matrix is restored, and a later stroke gets a
    // pen that is not squashed with it.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, phi);
    cairo_scale(cr, rx, ry);
    if (sweep)
        cairo_arc(cr, 0, 0, 1, t1, t1 + dt);
    else
        cairo_arc_negative(cr, 0, 0, 1, t1, t1 + dt);
    cairo_restore(cr);
}

// Turns commands into Cairo calls while keeping the current point itself, which relative commands
// and mirrored control points need. Numbers without a letter ahead of them repeat the command in
// force. On broken data it returns, and what was appended before stays, so the shape is drawn up
// to the break.
void pathData(cairo_t* cr, std::string_view d) {
    Scanner sc(d);
    char cmd = 0;
    double cx = 0, cy = 0, sx = 0, sy = 0;  // current point, subpath start
    double qx = 0, qy = 0, kx = 0, ky = 0;  // last quadratic and cubic control points
    char last = 0;
    while (!sc.atEnd()) {
        const char c = sc.peek();
        if (std::isalpha(static_cast<unsigned char>(c))) {
            cmd = c;
            sc.advance();
        } else if (cmd == 0) {
            return;
        }
        const bool rel = std::islower(static_cast<unsigned char>(cmd));
        // Relative coordinates count from where the command began. For a curve this goes for the
        // control points as well, so the origin is fixed before cx and cy move.
        const double ox = rel ? cx : 0, oy = rel ? cy : 0;
        auto num = [&sc]() { return sc.number(); };
        switch (std::toupper(static_cast<unsigned char>(cmd))) {
            case 'Z':
                cairo_close_path(cr);
                // The pen goes back to the start of the subpath, which is where a relative command
                // after the close counts from.
                cx = sx;
                cy = sy;
                last = 'Z';
                cmd = 0;  // a number after a close is an error, which ends the path
                continue;
            case 'M': {
                // Declarators are evaluated from left to right, so x is read before y. Calls
                // placed as arguments of one function would have no such order.
                auto x = num(), y = num();
                if (!x || !y) return;
                cx = ox + *x;
                cy = oy + *y;
                sx = cx;
                sy = cy;
                cairo_move_to(cr, cx, cy);
                cmd = rel ? 'l' : 'L';  // further pairs are lines
                last = 'M';
                continue;
            }
            case 'L': {
                auto x = num(), y = num();
                if (!x || !y) return;
                cx = ox + *x;
                cy = oy + *y;
                cairo_line_to(cr, cx, cy);
                break;
            }
            case 'H': {
                auto x = num();
                if (!x) return;
                cx = ox + *x;
                cairo_line_to(cr, cx, cy);
                break;
            }
            case 'V': {
                auto y = num();
                if (!y) return;
                cy = oy + *y;
                cairo_line_to(cr, cx, cy);
                break;
            }
            case 'C':
            case 'S': {
                const bool smooth = std::toupper(static_cast<unsigned char>(cmd)) == 'S';
                double x1, y1;
                if (smooth) {
                    // Unless a cubic came just before, the first control point is the current
                    // point. Otherwise the last control point is mirrored: at (10, 10) with the
                    // last one at (8, 6), it is (12, 14).
                    const bool follows = last == 'C' || last == 'S';
                    x1 = follows ? 2 * cx - kx : cx;
                    y1 = follows ? 2 * cy - ky : cy;
                } else {
                    auto a = num(), b = num();
                    if (!a || !b) return;
                    x1 = ox + *a;
                    y1 = oy + *b;
                }
                auto x2 = num(), y2 = num(), x = num(), y = num();
                if (!x2 || !y2 || !x || !y) return;
                kx = ox + *x2;
                ky = oy + *y2;
                cx = ox + *x;
                cy = oy + *y;
                cairo_curve_to(cr, x1, y1, kx, ky, cx, cy);
                last = smooth ? 'S' : 'C';
                continue;
            }
            case 'Q':
            case 'T': {
                const bool smooth = std::toupper(static_cast<unsigned char>(cmd)) == 'T';
                if (smooth) {
                    // The control point is overwritten by its own mirror image, so a run of T
                    // commands goes on reflecting from one to the next.
                    const bool follows = last == 'Q' || last == 'T';
                    qx = follows ? 2 * cx - qx : cx;
                    qy = follows ? 2 * cy - qy : cy;
                } else {
                    auto a = num(), b = num();
                    if (!a || !b) return;
                    qx = ox + *a;
                    qy = oy + *b;
                }
                auto x = num(), y = num();
                if (!x || !y) return;
                const double ex = ox + *x, ey = oy + *y;
                // Cairo has no quadratic curves. Control points two thirds of the way from either
                // end to the quadratic one give the same curve: on one axis, from 0 to 6 with
                // control point 3, they are 2 and 4.
                cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy),
                               ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
                cx = ex;
                cy = ey;
                last = smooth ? 'T' : 'Q';
                continue;
            }
            case 'A': {
                auto rx = num(), ry = num(), rot = num();
                // In "a5 5 0 0110 0" the run "0110" is flag 0, flag 1 and the number 10, so
                // number() must not be used for the flags.
                auto large = sc.flag(), sweep = sc.flag();
                auto x = num(), y = num();
                if (!rx || !ry || !rot || !large || !sweep || !x || !y) return;
                const double ex = ox + *x, ey = oy + *y;
                // A path may begin with an arc without a move. Its start is then set by hand,
                // because a line drawn without a current point is a mere move in Cairo.
                if (!cairo_has_current_point(cr)) cairo_move_to(cr, cx, cy);
                arcTo(cr, cx, cy, *rx, *ry, *rot, *large, *sweep, ex, ey);
                cx = ex;
                cy = ey;
                break;
            }
            default:
                return;  // an unknown command ends the path, as the format says
        }
        // Reached by the commands that leave the switch with `break`. Recording them keeps a later
        // S or T from mirroring a control point that is out of date.
        last = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    }
}

void ellipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    if (!drawableRadius(cr, rx, ry)) return;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Without this, Cairo would draw a line from a current point left by an earlier shape, as when
    // clipGeometry gathers several outlines in one path.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Radii are held to half the side so that corners can meet but not overlap: on a rectangle 10
    // wide, an rx of 8 becomes 5.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (!drawableRadius(cr, rx, ry)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Adds a quarter turn about the corner's centre. The straight sides need no calls of their
    // own, as Cairo joins the current point to the start of an arc with a line.
    auto corner = [cr, rx, ry](double cx, double cy, double from) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + kPi / 2);
        cairo_restore(cr);
    };
    cairo_move_to(cr, x + rx, y);  // where the format starts a rounded rectangle, which dashes show
    corner(x + w - rx, y + ry, -kPi / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, kPi / 2);
    corner(x + rx, y + ry, kPi);
    cairo_close_path(cr);
}

// Appends a shape's outline; false for what is not a shape (or draws nothing).
bool shapePath(cairo_t* cr, const pugi::xml_node& n) {
    const std::string_view tag = n.name();
    if (tag == "path") {
        pathData(cr, n.attribute("d").value());
        return true;
    }
    if (tag == "rect") {
        const double w = lengthOr(n.attribute("width"), 0), h = lengthOr(n.attribute("height"), 0);
        if (w <= 0 || h <= 0) return false;
        // -1 marks a radius that was not given, which then takes the value of the other. With
        // neither given both stay negative, and roundedRectPath makes a plain rectangle.
        double rx = lengthOr(n.attribute("rx"), -1), ry = lengthOr(n.attribute("ry"), -1);
        if (rx < 0) rx = ry;
        if (ry < 0) ry = rx;
        roundedRectPath(cr, lengthOr(n.attribute("x"), 0), lengthOr(n.attribute("y"), 0), w, h, rx, ry);
        return true;
    }
    if (tag == "circle") {
        const double r = lengthOr(n.attribute("r"), 0);
        if (r <= 0) return false;
        ellipsePath(cr, lengthOr(n.attribute("cx"), 0), lengthOr(n.attribute("cy"), 0), r, r);
        return true;
    }
    if (tag == "ellipse") {
        const double rx = lengthOr(n.attribute("rx"), 0), ry = lengthOr(n.attribute("ry"), 0);
        if (rx <= 0 || ry <= 0) return false;
        ellipsePath(cr, lengthOr(n.attribute("cx"), 0), lengthOr(n.attribute("cy"), 0), rx, ry);
        return true;
    }
    if (tag == "line") {
        cairo_move_to(cr, lengthOr(n.attribute("x1"), 0), lengthOr(n.attribute("y1"), 0));
        cairo_line_to(cr, lengthOr(n.attribute("x2"), 0), lengthOr(n.attribute("y2"), 0));
        return true;
    }
    if (tag == "polyline" || tag == "polygon") {
        const auto v = numberList(n.attribute("points").value());
        // Fewer than two points draw nothing, and the loop below drops a last coordinate that has
        // no partner.
        if (v.size() < 4) return false;
        cairo_move_to(cr, v[0], v[1]);
        for (std::size_t i = 2; i + 1 < v.size(); i += 2) cairo_line_to(cr, v[i], v[i + 1]);
        if (tag == "polygon") cairo_close_path(cr);
        return true;
    }
    return false;
}

// The ordinary walk passes over these elements with all they hold. Symbols, clip paths and linear
// gradients come in where another element refers to them.
bool isContainerOnly(std::string_view tag) {
    return tag == "defs" || tag == "symbol" || tag == "clipPath" || tag == "linearGradient" ||
           tag == "radialGradient" || tag == "mask" || tag == "pattern" || tag == "marker" ||
           tag == "filter" || tag == "title" || tag == "desc" || tag == "metadata" || tag == "style" ||
           tag == "script";
}

}  // namespace

// ---- the document ----------------------------------------------------------------------

struct SvgDocument::Impl {
    pugi::xml_document xml;
    pugi::xml_node root;
    // Nodes are light handles into `xml` and hold as long as it does. Since both sit behind the
    // document's pointer to Impl, moving a SvgDocument does not disturb them.
    std::unordered_map<std::string, pugi::xml_node> ids;
    Limits limits;
    double width = 0, height = 0;
    std::array<double, 4> viewBox{0, 0, 0, 0};
    bool hasViewBox = false;
    bool stretch = false;  // preserveAspectRatio="none"

    // Made anew for a drawing call, so render can be const and leaves nothing behind for the next
    // one. `drawn` counts visits rather than nodes, because `use` repeats content: ten levels that
    // each use the one below twice reach the lowest 1024 times from a handful of elements.
    struct Walk {
        std::size_t drawn = 0;
        bool exhausted = false;
        std::unordered_set<const void*> active;  // elements being drawn through `use`
    };

    pugi::xml_node byId(const std::string& id) const {
        const auto it = ids.find(id);
        return it == ids.end() ? pugi::xml_node() : it->second;
    }

    // Called on a visit, before anything is drawn for it. Once the limit is passed `exhausted`
    // stays set, which winds up the walk and makes render return false.
    bool count(Walk& w) const {
        if (++w.drawn > limits.maxDrawn) w.exhausted = true;
        return !w.exhausted;
    }

    cairo_pattern_t* gradient(const pugi::xml_node& g, double opacity, cairo_t* cr) const;
    void setSource(cairo_t* cr, const Paint& p, const Style& st, double opacity) const;
    void paintShape(cairo_t* cr, const Style& st) const;
    void applyClip(cairo_t* cr, const std::string& id, Walk& w, int depth) const;
    void clipGeometry(cairo_t* cr, const pugi::xml_node& n, const Style& parent, Walk& w, int depth,
                      std::optional<cairo_fill_rule_t>& rule) const;
    void draw(cairo_t* cr, const pugi::xml_node& n, const Style& parent, Walk& w, int depth) const;
    void drawChildren(cairo_t* cr, const pugi::xml_node& n, const Style& st, Walk& w, int depth) const;
};

// Returns a pattern that the caller must destroy, or null when nothing can be painted. The path to
// be painted has to be in `cr` already, because a gradient in bounding-box units is measured on
// it.
cairo_pattern_t* SvgDocument::Impl::gradient(const pugi::xml_node& g, double opacity, cairo_t* cr) const {
    // Attributes and stops may come from the gradients it refers to.
    std::vector<pugi::xml_node> chain{g};
    // Follows up to 16 references and stops at a gradient already in the chain, so a loop of
    // references ends.
    for (int i = 0; i < 16; ++i) {
        const auto next = byId(std::string(hrefOf(chain.back())));
        if (!next || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
        chain.push_back(next);
    }
    // The nearest gradient that has the attribute wins. Stops are taken as a whole from the
    // nearest one that has a stop; they are not merged along the chain.
    auto attr = [&chain](const char* name) {
        for (const auto& n : chain)
            if (auto a = n.attribute(name)) return a;
        return pugi::xml_attribute();
    };
    pugi::xml_node stopsFrom;
    for (const auto& n : chain)
        if (n.child("stop")) {
            stopsFrom = n;
            break;
        }
    const bool userSpace = std::string_view(attr("gradientUnits").value()) == "userSpaceOnUse";
    const double unit = userSpace ? 0 : 1;  // what 100 % stands for
    auto coord = [&](const char* name, double fallback) {
        auto a = attr(name);
        if (!a) return fallback;
        return parseLength(a.value(), unit).value_or(fallback);
    };
    // In bounding-box units a gradient with no coordinates runs from (0, 0) to (1, 0), across the
    // shape from left to right.
    const double x1 = coord("x1", 0), y1 = coord("y1", 0), x2 = coord("x2", userSpace ? 0 : 1),
                 y2 = coord("y2", 0);
    cairo_pattern_t* pat = cairo_pattern_create_linear(x1, y1, x2, y2);
    double lastOffset = 0;
    for (const auto& s : stopsFrom.children("stop")) {
        Style st;
        st.color = {0, 0, 0};
        double offset = unitInterval(s.attribute("offset").value(), 0);
        // Offsets may not go back: stops at 0.5 and then 0.3 both end up at 0.5, which makes a
        // hard edge there.
        offset = std::max(offset, lastOffset);
        lastOffset = offset;
        Color c{0, 0, 0};
        double a = 1;
        auto take = [&](std::string_view name, std::string_view value) {
            value = trim(value);
            if (name == "stop-color") {
                if (auto col = parseColor(value)) c = *col;
            } else if (name == "stop-opacity") {
                a = unitInterval(value, a);
            }
        };
        take("stop-color", s.attribute("stop-color").value());
        if (s.attribute("stop-opacity")) take("stop-opacity", s.attribute("stop-opacity").value());
        // Read after the attributes, so that the style attribute outranks them here too.
        forEachDeclaration(s.attribute("style").value(), take);
        cairo_pattern_add_color_stop_rgba(pat, offset, c.r, c.g, c.b, a * opacity);
    }
    const std::string_view spread = attr("spreadMethod").value();
    cairo_pattern_set_extend(pat, spread == "reflect"  ? CAIRO_EXTEND_REFLECT
                                  : spread == "repeat" ? CAIRO_EXTEND_REPEAT
                                                       : CAIRO_EXTEND_PAD);
    // Gradient space to user space: the gradient's own transform, then the bounding box.
    cairo_matrix_t toUser = parseTransform(attr("gradientTransform").value());
    if (!userSpace) {
        double bx0, by0, bx1, by1;
        // These are the extents of the bare outline, without its stroke. For a path from (10, 20)
        // to (110, 70), the box matrix takes the gradient point (0.5, 0) to (60, 20).
        cairo_path_extents(cr, &bx0, &by0, &bx1, &by1);
        if (bx1 - bx0 <= 0 || by1 - by0 <= 0) {
            cairo_pattern_destroy(pat);
            return nullptr;  // a box with no area has no gradient: nothing is painted
        }
        cairo_matrix_t box;
        cairo_matrix_init(&box, bx1 - bx0, 0, 0, by1 - by0, bx0, by0);
        toUser = compose(box, toUser);
    }
    // Cairo wants the opposite direction, from user space to the pattern. A transform that
    // flattens the plane has no inverse, and nothing is painted then.
    if (cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pat);
        return nullptr;
    }
    cairo_pattern_set_matrix(pat, &toUser);
    return pat;
}

// Opacity goes into the alpha of a plain colour or of the gradient's stops. currentColor is
// resolved here, against the style of the shape being painted.
void SvgDocument::Impl::setSource(cairo_t* cr, const Paint& p, const Style& st, double opacity) const {
    const auto solid = [cr, opacity](const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, opacity); };
    switch (p.kind) {
        case Paint::Kind::Color:
            solid(p.color);
            return;
        case Paint::Kind::CurrentColor:
            solid(st.color);
            return;
        case Paint::Kind::Url: {
            const auto g = byId(p.url);
            if (g && std::string_view(g.name()) == "linearGradient") {
                if (cairo_pattern_t* pat = gradient(g, opacity, cr)) {
                    cairo_set_source(cr, pat);
                    // cairo_set_source took a reference of its own, so the one from gradient can
                    // be given up.
                    cairo_pattern_destroy(pat);
                    return;
                }
                // A linear gradient that cannot be painted gives a transparent source, without a
                // look at the fallback colour.
                cairo_set_source_rgba(cr, 0, 0, 0, 0);
                return;
            }
            if (p.fallback)
                solid(*p.fallback);
            else
                cairo_set_source_rgba(cr, 0, 0, 0, 0);
            return;
        }
        case Paint::Kind::None:
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            return;
    }
}

// Fills and then strokes the path in `cr`, and leaves no path behind for the next shape. Both
// calls preserve the path until the end: the stroke needs it after the fill, and a stroke gradient
// is measured on it.
void SvgDocument::Impl::paintShape(cairo_t* cr, const Style& st) const {
    if (!st.visible) {
        cairo_new_path(cr);
        return;
    }
    if (st.fill.kind != Paint::Kind::None) {
        cairo_set_fill_rule(cr, st.fillRule);
        setSource(cr, st.fill, st, st.fillOpacity);
        cairo_fill_preserve(cr);
    }
    if (st.stroke.kind != Paint::Kind::None && st.strokeWidth > 0) {
        cairo_set_line_width(cr, st.strokeWidth);
        cairo_set_line_cap(cr, st.lineCap);
        cairo_set_line_join(cr, st.lineJoin);
        cairo_set_miter_limit(cr, st.miterLimit);
        // A dash period below half a device pixel looks solid, and would cost a segment per dash.
        double period = 0;
        // Dashes of 2 and 2 at a scale of 0.1 have a period of 0.4 pixels, so they are stroked
        // solid.
        for (double d : st.dashes) period += d;
        double px = period, py = 0;
        cairo_user_to_device_distance(cr, &px, &py);
        const bool dashed = !st.dashes.empty() && std::hypot(px, py) >= 0.5;
        cairo_set_dash(cr, dashed ? st.dashes.data() : nullptr,
                       dashed ? static_cast<int>(st.dashes.size()) : 0, st.dashOffset);
        setSource(cr, st.stroke, st, st.strokeOpacity);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

// Walks a clip path's content as draw walks the picture, but gathers the outlines in one path and
// paints nothing. Visits count against the same Walk, so clips share the picture's limit. `rule`
// is set by the first shape found and then serves the whole path, as Cairo clips a path by one
// rule.
void SvgDocument::Impl::clipGeometry(cairo_t* cr, const pugi::xml_node& n, const Style& parent, Walk& w,
                                     int depth, std::optional<cairo_fill_rule_t>& rule) const {
    if (depth > limits.maxDepth || !count(w)) return;
    const Style st = computeStyle(n, parent);
    if (!st.displayed) return;
    cairo_save(cr);
    if (auto t = n.attribute("transform")) {
        const cairo_matrix_t m = parseTransform(t.value());
        cairo_transform(cr, &m);
    }
    const std::string_view tag = n.name();
    if (tag == "use") {
        const auto target = byId(std::string(hrefOf(n)));
        if (target && !w.active.count(target.internal_object())) {
            // Marked while its content is walked and released afterwards: a target that leads back
            // to itself stops there, yet a later sibling can use it again.
            w.active.insert(target.internal_object());
            cairo_translate(cr, lengthOr(n.attribute("x"), 0), lengthOr(n.attribute("y"), 0));
            if (std::string_view(target.name()) == "symbol" || std::string_view(target.name()) == "g") {
                for (const auto& c : target.children()) clipGeometry(cr, c, st, w, depth + 1, rule);
            } else {
                clipGeometry(cr, target, st, w, depth + 1, rule);
            }
            w.active.erase(target.internal_object());
        }
    } else if (tag == "g") {
        for (const auto& c : n.children()) clipGeometry(cr, c, st, w, depth + 1, rule);
    } else {
        // The path is kept in device space, so it survives the restore below.
        if (shapePath(cr, n) && !rule) rule = st.clipRule;
    }
    cairo_restore(cr);
}

// Narrows the clip of `cr` until the caller restores it. draw calls this after the element's
// transform, so the clip path lies in the element's own coordinates. Its shapes start from the
// default style and inherit nothing from the element being clipped.
void SvgDocument::Impl::applyClip(cairo_t* cr, const std::string& id, Walk& w, int depth) const {
    const auto clip = byId(id);
    if (!clip || std::string_view(clip.name()) != "clipPath") return;  // a broken reference clips nothing
    cairo_new_path(cr);
    cairo_save(cr);
    if (auto t = clip.attribute("transform")) {
        const cairo_matrix_t m = parseTransform(t.value());
        cairo_transform(cr, &m);
    }
    std::optional<cairo_fill_rule_t> rule;
    const Style base;
    for (const auto& c : clip.children()) clipGeometry(cr, c, base, w, depth + 1, rule);
    cairo_restore(cr);
    cairo_set_fill_rule(cr, rule.value_or(CAIRO_FILL_RULE_WINDING));
    cairo_clip(cr);  // an empty clip path hides the element, as it should
}

void SvgDocument::Impl::drawChildren(cairo_t* cr, const pugi::xml_node& n, const Style& st, Walk& w,
                                     int depth) const {
    for (const auto& c : n.children()) {
        if (w.exhausted) return;
        if (c.type() == pugi::node_element) draw(cr, c, st, w, depth + 1);
    }
}

// Draws an element with what lies under it and restores the state of `cr` at the end. The order
// matters: the transform comes before the clip, which is given in transformed coordinates, and the
// clip before the layer, which is composited through it. Depth is checked here as well, because
// `use` can lead deeper than the nesting that parse has measured.
void SvgDocument::Impl::draw(cairo_t* cr, const pugi::xml_node& n, const Style& parent, Walk& w,
                             int depth) const {
    if (depth > limits.maxDepth || !count(w)) return;
    const std::string_view tag = n.name();
    if (isContainerOnly(tag)) return;
    const Style st = computeStyle(n, parent);
    if (!st.displayed || st.opacity <= 0) return;

    cairo_save(cr);
    if (auto t = n.attribute("transform")) {
        const cairo_matrix_t m = parseTransform(t.value());
        cairo_transform(cr, &m);
    }
    if (!st.clipPath.empty()) applyClip(cr, st.clipPath, w, depth);
    // Opacity belongs to the element as a whole: two overlapping children of a group at 0.5 are
    // first drawn solid into a layer and then faded once, so the lower does not show through the
    // upper.
    const bool group = st.opacity < 1;
    // A layer pushed onto pixels is as large as the whole clip, the raster being made
    // (a panel's faint ornament took 17 MB at 4K): recorded instead, it is composited
    // only over the pixels it inks.
    Surface recording;
    Context layer;
    cairo_t* on = cr;
    if (group && cairo_get_group_target(cr) == cairo_get_target(cr) &&
        cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE) {
        recording.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
        layer.reset(cairo_create(recording.get()));
        // A new context starts with Cairo's defaults. Taking over the matrix makes the recording's
        // coordinates device pixels, in which the ink is measured below; antialiasing and
        // tolerance keep edges and curves as they would be when drawn directly.
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_set_matrix(layer.get(), &m);
        cairo_set_antialias(layer.get(), cairo_get_antialias(cr));
        cairo_set_tolerance(layer.get(), cairo_get_tolerance(cr));
        on = layer.get();
    } else if (group) {
        // Taken for targets that are not images, and also inside a recorded layer, whose target is
        // a recording surface: a translucent element within a translucent group can land here.
        cairo_push_group(cr);
    }

    if (tag == "g" || tag == "svg" || tag == "a") {
        drawChildren(on, n, st, w, depth);
    } else if (tag == "use") {
        const auto target = byId(std::string(hrefOf(n)));
        if (target && !w.active.count(target.internal_object())) {
            w.active.insert(target.internal_object());
            cairo_translate(on, lengthOr(n.attribute("x"), 0), lengthOr(n.attribute("y"), 0));
            // draw would pass over a symbol as a mere container, so its children are drawn
            // directly.
            if (std::string_view(target.name()) == "symbol")
                drawChildren(on, target, st, w, depth);
            else
                draw(on, target, st, w, depth + 1);
            w.active.erase(target.internal_object());
        }
    } else {
        cairo_new_path(on);
        if (shapePath(on, n)) paintShape(on, st);
        cairo_new_path(on);
    }

    if (recording) {
        layer.reset();
        double x = 0, y = 0, iw = 0, ih = 0;
        cairo_recording_surface_ink_extents(recording.get(), &x, &y, &iw, &ih);
        if (iw > 0 && ih > 0) {
            // The recording and its ink extents are in device pixels, hence the identity matrix.
            // The rectangle is rounded outward: ink from 3.2 to 7.3 gives a clip from 3 to 8, so
            // partly covered edge pixels are kept.
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, std::floor(x), std::floor(y), std::ceil(x + iw) - std::floor(x),
                            std::ceil(y + ih) - std::floor(y));
            cairo_clip(cr);
            cairo_set_source_surface(cr, recording.get(), 0, 0);
            cairo_paint_with_alpha(cr, st.opacity);
        }
    } else if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, st.opacity);
    }
    cairo_restore(cr);
}

SvgDocument::SvgDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as destroying it through unique_ptr requires.
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

// Fails with a message for text that is not well-formed XML, whose root is not svg, that declares
// an entity or that nests too deep. `limits` is kept for the drawing later. pugixml works on a
// copy of the buffer, so `text` need not outlive the call.
stage::Result<SvgDocument> SvgDocument::parse(std::string_view text, Limits limits) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    const auto loaded =
        impl->xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    // Entities are not expanded; a document that declares its own would read as other text.
    if (text.find("<!ENTITY") != std::string_view::npos)
        return stage::Error{"it declares an XML entity, which is not expanded"};
    if (!loaded)
        return stage::Error{std::string("it is not SVG: ") + loaded.description() + " at byte " +
                            std::to_string(loaded.offset)};
    impl->root = impl->xml.document_element();
    if (std::string_view(impl->root.name()) != "svg")
        return stage::Error{std::string("it is not SVG: the outermost element is <") + impl->root.name() +
                            ">"};

    // Ids, found without recursion, so a deep document cannot exhaust the stack here.
    std::vector<std::pair<pugi::xml_node, int>> pending{{impl->root, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limits.maxDepth)
            return stage::Error{"its elements are nested past a depth of " + std::to_string(limits.maxDepth)};
        if (auto id = node.attribute("id")) impl->ids.emplace(id.value(), node);
        for (const auto& c : node.children())
            if (c.type() == pugi::node_element) pending.emplace_back(c, depth + 1);
    }

    const auto vb = numberList(impl->root.attribute("viewBox").value());
    // A viewBox without exactly four numbers, or without area, counts as absent.
    if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) {
        impl->hasViewBox = true;
        impl->viewBox = {vb[0], vb[1], vb[2], vb[3]};
    }
    impl->stretch = trim(impl->root.attribute("preserveAspectRatio").value()) == "none";
    const auto w = impl->root.attribute("width"), h = impl->root.attribute("height");
    const bool wPercent = std::string_view(w.value()).find('%') != std::string_view::npos;
    const bool hPercent = std::string_view(h.value()).find('%') != std::string_view::npos;
    // The size itself is not bounded: the caller tells an absurd one as such.
    const auto size = [](const pugi::xml_attribute& a) {
        return parseLength(a.value(), 0, false).value_or(0);
    };
    // A percentage gives no size in pixels, so it is treated like a missing one and the viewBox
    // decides: width="100%" with the viewBox "0 0 200 100" gives 200. Without a viewBox the size
    // is then 0.
    impl->width = (w && !wPercent) ? size(w) : (impl->hasViewBox ? impl->viewBox[2] : 0);
    impl->height = (h && !hPercent) ? size(h) : (impl->hasViewBox ? impl->viewBox[3] : 0);
    // With a size but no viewBox, one unit is one pixel. If either side is 0 the box stays empty,
    // and render draws nothing unless sizeFromContents finds one.
    if (!impl->hasViewBox && impl->width > 0 && impl->height > 0)
        impl->viewBox = {0, 0, impl->width, impl->height};
    return SvgDocument(std::move(impl));
}

double SvgDocument::width() const { return impl_->width; }

// Draws the content unscaled onto an unbounded recording surface and takes the extent of the ink,
// strokes included, as the new viewBox and size. Artwork inked from (5, 5) to (25, 15) gets the
// viewBox 5 5 20 10 and a size of 20 x 10. Without ink the document stays as it was, and the
// returned box has no area.
SvgDocument::Box SvgDocument::sizeFromContents() {
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(rec);
    Impl::Walk walk;
    const Style base;
    impl_->drawChildren(cr, impl_->root, computeStyle(impl_->root, base), walk, 0);
    cairo_destroy(cr);
    Box box;
    cairo_recording_surface_ink_extents(rec, &box.x, &box.y, &box.w, &box.h);
    cairo_surface_destroy(rec);
    if (box.w > 0 && box.h > 0) {
        impl_->viewBox = {box.x, box.y, box.w, box.h};
        impl_->width = box.w;
        impl_->height = box.h;
    }
    return box;
}
double SvgDocument::height() const { return impl_->height; }

// Returns false when the walk passed the element limit; what was drawn up to there stays on the
// target. An empty viewBox or target box draws nothing and counts as success.
bool SvgDocument::render(cairo_t* cr, double x, double y, double w, double h) const {
    const auto& vb = impl_->viewBox;
    if (vb[2] <= 0 || vb[3] <= 0 || w <= 0 || h <= 0) return true;
    // Not clipped to the viewport: what the artwork draws past its edge shows, as the
    // artwork was made to be seen.
    cairo_save(cr);
    double sx = w / vb[2], sy = h / vb[3];
    double tx = x, ty = y;
    // Keeps the proportions and centres the picture: a 100 x 50 viewBox in a 200 x 200 box gets s
    // = min(2, 4) = 2 and is moved down by (200 - 100) / 2 = 50.
    if (!impl_->stretch) {
        const double s = std::min(sx, sy);
        tx += (w - vb[2] * s) / 2;
        ty += (h - vb[3] * s) / 2;
        sx = sy = s;
    }
    // Points pass through these calls in reverse: the corner of the viewBox goes to the origin,
    // then the scale applies, then the move into place.
    cairo_translate(cr, tx, ty);
    cairo_scale(cr, sx, sy);
    cairo_translate(cr, -vb[0], -vb[1]);
    Impl::Walk walk;
    const Style base;
    // The root is not passed to draw itself; its style serves as the parent style of its children.
    impl_->drawChildren(cr, impl_->root, computeStyle(impl_->root, base), walk, 0);
    cairo_restore(cr);
    return !walk.exhausted;
}

}  // namespace render
