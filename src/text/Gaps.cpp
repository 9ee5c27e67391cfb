/*
 * Finds where glyphs and runs of blanks stand in a laid-out text block, and moves a sibling object
 * into such a run. Blanks are located in the paragraph's code points and matched to glyphs by
 * cluster index, which gives a rectangle and a baseline in the sentence's own coordinates. The gap
 * itself is measured by advances, the room around it by ink. Placing a mark looks the gaps up
 * afresh, maps the target into the shared parent's coordinates and sets the position last, so a
 * failed call moves nothing.
 */
#include "text/Gaps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/FontHandles.h"
#include "text/TextBlock.h"

namespace text {

std::optional<stage::Rect> rangeRect(const BlockLayout& layout, std::size_t paragraph, std::size_t begin,
                                     std::size_t end) {
    for (const BlockLine& line : layout.lines) {
        if (line.paragraph != paragraph) continue;
        // The inverted bounds stand for an empty span: x0 <= x1 below holds only once a glyph of
        // the range is met, even one without advance, where the two are equal.
        double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
        for (const PlacedRun& r : line.content.runs) {
            for (std::size_t g = 0; g < r.glyphs.size(); ++g) {
                // A glyph counts by its cluster alone. If code points 3 and 4 form one ligature
                // with cluster 3, [4, 5) finds no glyph while [3, 4) gets the whole ligature.
                if (r.clusters[g] < begin || r.clusters[g] >= end) continue;
                x0 = std::min(x0, r.glyphs[g].x);
                x1 = std::max(x1, r.glyphs[g].x + r.advances[g]);
            }
        }
        if (x0 <= x1)
            return stage::Rect{x0, line.baseline - line.content.ascent, x1,
                               line.baseline + line.content.descent};
    }
    return std::nullopt;
}

namespace {

// A glyph's ink across, relative to its pen position; nullopt for one without ink.
std::optional<std::pair<double, double>> inkAcross(const PlacedRun& r, std::size_t g) {
    hb_glyph_extents_t e{};
    if (!r.font || !hb_font_get_glyph_extents(hbFont(*r.font), r.glyphs[g].id, &e) || e.width == 0)
        return std::nullopt;
    // Font units to pixels: at size 20 with 1000 units per em, a bearing of 50 and a width of 400
    // give ink from 1 to 9.
    const double scale = r.size / r.font->unitsPerEm();
    const double a = e.x_bearing * scale, b = (e.x_bearing + e.width) * scale;
    return std::pair{std::min(a, b), std::max(a, b)};
}

}  // namespace

std::optional<stage::Rect> inkRect(const BlockLayout& layout, std::size_t paragraph, std::size_t begin,
                                   std::size_t end) {
    for (const BlockLine& line : layout.lines) {
        if (line.paragraph != paragraph) continue;
        double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
        bool onLine = false;
        for (const PlacedRun& r : line.content.runs)
            for (std::size_t g = 0; g < r.glyphs.size(); ++g) {
                if (r.clusters[g] < begin || r.clusters[g] >= end) continue;
                onLine = true;
                if (const auto ink = inkAcross(r, g)) {
                    x0 = std::min(x0, r.glyphs[g].x + ink->first);
                    x1 = std::max(x1, r.glyphs[g].x + ink->second);
                }
            }
        if (x0 <= x1)
            return stage::Rect{x0, line.baseline - line.content.ascent, x1,
                               line.baseline + line.content.descent};
        // The first line with glyphs of the range decides, even if they have no ink; later lines
        // are not searched.
        if (onLine) return std::nullopt;
    }
    return std::nullopt;
}

namespace {

double baselineOf(const BlockLayout& layout, std::size_t paragraph, std::size_t at) {
    for (const BlockLine& line : layout.lines)
        if (line.paragraph == paragraph && at >= line.content.start && at < line.content.end)
            return line.baseline;
    return 0;
}

}  // namespace

// Indices into the stored text match the layout's clusters, because layOutParagraph swaps digits
// one code point for one. The result is empty while the block has no layout.
std::vector<Gap> gaps(const TextBlock& block, std::size_t minBlanks) {
    std::vector<Gap> out;
    const BlockLayout* layout = block.layout();
    if (!layout) return out;
    const auto paragraphs = block.paragraphs();
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const std::u32string chars = paragraphText(paragraphs[p]);
        for (std::size_t i = 0; i < chars.size();) {
            if (chars[i] != U' ') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < chars.size() && chars[j] == U' ') ++j;
            // For three blanks after one letter, i = 1 and j = 4: long enough for minBlanks 2, too
            // short for 4. A run without laid-out glyphs is left out too and takes no index.
            if (j - i >= std::max<std::size_t>(1, minBlanks))
                if (auto r = rangeRect(*layout, p, i, j))
                    out.push_back({p, i, j, *r, baselineOf(*layout, p, i)});
            i = j;
        }
    }
    return out;
}

bool centreOnGap(stage::DisplayObject& mark, const TextBlock& sentence, std::size_t index,
                 std::size_t minBlanks) {
    if (mark.parent() != sentence.parent()) return false;
    const auto found = gaps(sentence, minBlanks);
    if (index >= found.size()) return false;
    const Gap& gap = found[index];
    // Into the parent's coordinates, where both blocks are placed.
    const stage::Affine toParent = sentence.localMatrix();
    const stage::Point centre = toParent.apply(gap.rect.centre());
    const stage::Point base = toParent.apply(stage::Point{gap.rect.centre().x, gap.baseline});
    const auto box = mark.bounds();
    if (!box) return false;
    const stage::Transform& t = mark.transform();
    const double sx = t.scaleX == 0 ? 1 : t.scaleX, sy = t.scaleY == 0 ? 1 : t.scaleY;
    // The origin is set so that the scaled centre meets the target: with the gap's centre at 100,
    // the box's at 15 and a scale of 2, x is 100 - 30 = 70.
    double x = centre.x - box->centre().x * sx;
    double y = centre.y - box->centre().y * sy;
    // A text mark with lines replaces the vertical centring by its first baseline: with the gap's
    // at 80, its own at 12 and a scale of 1.5, y is 80 - 18 = 62.
    if (const auto* text = dynamic_cast<const TextBlock*>(&mark);
        text && text->layout() && !text->layout()->lines.empty())
        y = base.y - text->layout()->lines.front().baseline * sy;
    mark.setPosition(x, y);
    return true;
}

Room roomOf(const BlockLayout& layout, const Gap& gap) {
    Room room{gap.rect.x0, gap.rect.x1};
    // Pen positions are sums of doubles, so a glyph that touches the gap can miss its edge by a
    // rounding error; the tolerance still counts it as a neighbour.
    constexpr double eps = 1e-6;
    double left = -std::numeric_limits<double>::infinity(), right = -left;
    for (const BlockLine& line : layout.lines) {
        if (line.paragraph != gap.paragraph || gap.begin < line.content.start ||
            gap.begin >= line.content.end)
            continue;
        for (const PlacedRun& r : line.content.runs)
            for (std::size_t g = 0; g < r.glyphs.size(); ++g) {
                // Marks (no advance) sit above or below their letter; the eye measures
                // the room between the letters themselves.
                const auto ink = r.advances[g] > 0 ? inkAcross(r, g) : std::nullopt;
                if (!ink) continue;
                const double x = r.glyphs[g].x;
                // Sides go by position on the line, not by text order, so reordered runs work too.
                // A glyph at 30 with advance 10 and ink up to 8, before a gap starting at 40,
                // gives left = 38.
                if (x + r.advances[g] <= gap.rect.x0 + eps) left = std::max(left, x + ink->second);
                if (x >= gap.rect.x1 - eps) right = std::min(right, x + ink->first);
            }
    }
    // Still infinite means no ink on that side, as for a gap that opens the line.
    if (std::isfinite(left)) room.x0 = left;
    if (std::isfinite(right)) room.x1 = right;
    return room;
}

bool placeInGap(TextBlock& mark, const TextBlock& sentence, std::size_t index, GapSide side,
                std::size_t minBlanks) {
    if (mark.parent() != sentence.parent() || !sentence.layout() || !mark.layout() ||
        mark.layout()->lines.empty())
        return false;
    const auto found = gaps(sentence, minBlanks);
    if (index >= found.size()) return false;
    const Gap& gap = found[index];
    const BlockLine& first = mark.layout()->lines.front();
    // The open-ended range takes in the whole paragraph, of which inkRect measures just the first
    // line holding glyphs.
    const auto ink = inkRect(*mark.layout(), first.paragraph, 0, std::numeric_limits<std::size_t>::max());
    if (!ink) return false;
    const Room room = roomOf(*sentence.layout(), gap);
    const double sx = mark.transform().scaleX == 0 ? 1 : mark.transform().scaleX;
    const double sy = mark.transform().scaleY == 0 ? 1 : mark.transform().scaleY;
    // Against the glyph on the left as if typed next to it: advance to advance.
    const auto pen = rangeRect(*mark.layout(), first.paragraph, 0, std::numeric_limits<std::size_t>::max());
    // For a room from 38 to 82 and ink centred at 10 with scale 1, Centre gives 60 - 10 = 50,
    // still in the sentence's coordinates.
    const double x = side == GapSide::Centre ? (room.x0 + room.x1) / 2 - ink->centre().x * sx
                                             : gap.rect.x0 - (pen ? pen->x0 : ink->x0) * sx;
    const stage::Point at = sentence.localMatrix().apply(stage::Point{x, gap.baseline});
    mark.setPosition(at.x, at.y - first.baseline * sy);
    return true;
}

}  // namespace text
