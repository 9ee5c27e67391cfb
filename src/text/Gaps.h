#pragma once
// Where characters stand once a block is laid out: the rectangle of a range of
// code points, and the runs of blanks (number gaps) a sentence keeps for a
// numeral or an answer drawn over it.

#include <cstddef>
#include <optional>
#include <vector>

#include "stage/DisplayObject.h"
#include "stage/Geometry.h"
#include "text/BlockLayout.h"

namespace text {

class TextBlock;

struct Gap {
    std::size_t paragraph = 0;
    std::size_t begin = 0, end = 0;  // code points of the paragraph, end exclusive
    stage::Rect rect;                // block coordinates: the blanks' advances, the line's height
    double baseline = 0;             // of the gap's line, block coordinates
};

// The span of the glyphs of code points [begin, end) of `paragraph`, on the first
// line that holds any of them; the line's ascent and descent give its height.
// nullopt when no glyph of the range is laid out.
std::optional<stage::Rect> rangeRect(const BlockLayout& layout, std::size_t paragraph, std::size_t begin,
                                     std::size_t end);

// The same range by the glyphs' ink (their outlines), not their advances. nullopt
// when none of its glyphs has ink, as for blanks.
std::optional<stage::Rect> inkRect(const BlockLayout& layout, std::size_t paragraph, std::size_t begin,
                                   std::size_t end);

// Every run of at least `minBlanks` consecutive blanks (U+0020), in storage order:
// paragraph by paragraph, and within one by position in the string.
std::vector<Gap> gaps(const TextBlock& block, std::size_t minBlanks = 2);

// Puts `mark` (a sibling of `sentence`: a numeral, an answer, a row of dots) into
// gap `index` of the sentence: centred across it, and on the gap's baseline when
// the mark is a text block, else centred on the line. False, and nothing moved,
// while the sentence has no such gap (not laid out yet, or too few gaps).
bool centreOnGap(stage::DisplayObject& mark, const TextBlock& sentence, std::size_t index,
                 std::size_t minBlanks = 2);

// The room a reader sees in a gap: from the ink left of it to the ink right of it on
// its line, block coordinates. A side with no ink ends at the gap's own edge.
struct Room {
    double x0 = 0, x1 = 0;
};
Room roomOf(const BlockLayout& layout, const Gap& gap);

// How a text mark stands in its gap: its ink centred in the room, or at the gap's
// left end as if typed against the glyph there, as a year against its year sign.
enum class GapSide { Centre, Left };

// Puts the text block `mark` (a sibling of `sentence`) into gap `index` on the gap's
// baseline, its ink placed by `side`. False, and nothing moved, as for centreOnGap.
bool placeInGap(TextBlock& mark, const TextBlock& sentence, std::size_t index, GapSide side,
                std::size_t minBlanks = 2);

}  // namespace text
