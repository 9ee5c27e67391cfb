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
            return stage::Rect{x0, line.baseline - line.content.ascent, x1, line.baseline + line.content.descent};
    }
    return std::nullopt;
}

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
                if (auto r = rangeRect(*layout, p, i, j)) out.push_back({p, i, j, *r});
            i = j;
        }
    }
    return out;
}

}  // namespace text
