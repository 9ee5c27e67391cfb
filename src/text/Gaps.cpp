#include "text/Gaps.h"

#include <algorithm>
#include <limits>

#include "text/TextBlock.h"

namespace text {

std::optional<stage::Rect> rangeRect(const BlockLayout& layout, std::size_t paragraph, std::size_t begin,
                                     std::size_t end) {
    for (const BlockLine& line : layout.lines) {
        if (line.paragraph != paragraph) continue;
        double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
        for (const PlacedRun& r : line.content.runs) {
            for (std::size_t g = 0; g < r.glyphs.size(); ++g) {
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

double baselineOf(const BlockLayout& layout, std::size_t paragraph, std::size_t at) {
    for (const BlockLine& line : layout.lines)
        if (line.paragraph == paragraph && at >= line.content.start && at < line.content.end)
            return line.baseline;
    return 0;
}

}  // namespace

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
    double x = centre.x - box->centre().x * sx;
    double y = centre.y - box->centre().y * sy;
    if (const auto* text = dynamic_cast<const TextBlock*>(&mark);
        text && text->layout() && !text->layout()->lines.empty())
        y = base.y - text->layout()->lines.front().baseline * sy;
    mark.setPosition(x, y);
    return true;
}

}  // namespace text
