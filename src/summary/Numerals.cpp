#include "summary/Numerals.h"

#include <array>

#include "stage/Lookup.h"
#include "stage/Stage.h"
#include "text/Gaps.h"
#include "text/TextBlock.h"

namespace summary {

namespace {

// Gap numerals first, so that numeralGaps() is a prefix. A year is written onto the
// year sign that follows it ("١٨٥١م"), a word space clear of "عام".
constexpr std::array<Numeral, 5> table{{
    {1, "roadKm", "roads", 0},
    {1, "yearBegun", "firstLine", 0, text::GapSide::Left},
    {1, "yearTrain", "firstLine", 1, text::GapSide::Left},
    {3, "canalKm", "canal", 0},
    {3, "tonnes", "tonnage", std::nullopt},
}};
constexpr std::size_t gapCount = 4;

// Puts `mark` on the sentence's first line, just right of its first word (the line's
// right end, as the words run right to left), one blank of the sentence away.
bool openLine(stage::DisplayObject& mark, const text::TextBlock& sentence) {
    const text::BlockLayout* layout = sentence.layout();
    const auto* markText = dynamic_cast<const text::TextBlock*>(&mark);
    if (!layout || layout->lines.empty() || !markText || !markText->layout() ||
        markText->layout()->lines.empty())
        return false;
    const text::BlockLine& line = layout->lines.front();
    const auto words = text::rangeRect(*layout, line.paragraph, line.content.start, line.content.end);
    if (!words) return false;
    // The width of one blank of the sentence, taken from the line itself.
    double blank = 0;
    const auto chars = text::paragraphText(sentence.paragraphs()[line.paragraph]);
    for (std::size_t i = line.content.start; i < line.content.end && i < chars.size(); ++i)
        if (chars[i] == U' ') {
            if (auto r = text::rangeRect(*layout, line.paragraph, i, i + 1)) blank = r->width();
            break;
        }
    const stage::Affine toParent = sentence.localMatrix();
    const stage::Point at = toParent.apply(stage::Point{words->x1 + blank, line.baseline});
    const stage::Rect box = markText->box();
    mark.setPosition(at.x - box.x0, at.y - markText->layout()->lines.front().baseline);
    return true;
}

}  // namespace

std::span<const Numeral> numerals() { return table; }

std::span<const Numeral> numeralGaps() { return std::span(table).first(gapCount); }

void placeNumerals(stage::Clip& pager) {
    for (const Numeral& n : table) {
        if (n.page != pager.currentFrame()) continue;
        auto* mark = stage::lookup<text::TextBlock>(pager, n.numeral);
        auto* sentence = stage::lookup<text::TextBlock>(pager, n.sentence);
        if (!mark || !sentence) continue;
        const bool placed = n.gap ? text::placeInGap(*mark, *sentence, *n.gap, n.side, gapBlanks)
                                  : openLine(*mark, *sentence);
        if (!placed)
            pager.stage().reportError("clip " + pager.className() + " frame " +
                                      std::to_string(pager.currentFrame()) + ": no place for " +
                                      std::string(n.numeral) + " in " + std::string(n.sentence));
    }
}

}  // namespace summary
