#pragma once
// Where the quiz's marks go: the header's tick and cross, the figures of number
// gaps, and each gap-fill item's dots and answer. Everything is taken from the laid
// out sentences, so it follows the fonts; nothing here changes what a page does.

#include "stage/Clip.h"

namespace quiz {

// Gaps this long or longer keep room for an answer; shorter ones hold a figure.
inline constexpr std::size_t answerGapBlanks = 10;

// The tick and the cross into the two bracketed gaps of the true/false header.
void placeHeaderMarks(stage::Clip& pager);

// Each figure block of `owner` (one that holds nothing but a number) into the next
// number gap of the owner's sentence.
void placeFigures(stage::Clip& owner);

// A gap-fill item's `dot` and `yyy` into its gap: a run of blanks in the stem, the
// room between two stem blocks, or the place after the stem's last word.
void placeAnswerGap(stage::Clip& item);

}  // namespace quiz
