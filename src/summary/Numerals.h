#pragma once
// The numerals of the summary pages. They are text blocks of their own in the
// number face, placed over a sentence's number gap (or, for the tonnage, before the
// first word of its line) from the laid-out text whenever their page is entered.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "stage/Clip.h"
#include "text/Gaps.h"

namespace summary {

struct Numeral {
    int page;                        // frame of the pager, from 1
    std::string_view numeral;        // instance name of the numeral block
    std::string_view sentence;       // instance name of the sentence block
    std::optional<std::size_t> gap;  // index among the sentence's number gaps; none:
                                     // the numeral opens the sentence's line
    text::GapSide side = text::GapSide::Centre;
};

// Blanks that make a number gap; single blanks between words never do.
inline constexpr std::size_t gapBlanks = 2;

// Every numeral of the pager, by page.
std::span<const Numeral> numerals();

// Those drawn over a number gap: the numeral and its sentence overlap on purpose.
std::span<const Numeral> numeralGaps();

// Moves the numerals of the pager's current page into place. A missing block or
// gap is reported once through the stage and the rest are still placed.
void placeNumerals(stage::Clip& pager);

}  // namespace summary
