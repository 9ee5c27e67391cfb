#pragma once
// How much room a reader sees around a mark standing in a sentence's gap, ink to ink,
// beside the room of an ordinary word space of the same sentence.

#include "text/Gaps.h"
#include "text/TextBlock.h"

namespace support {

// The ink room across the first single blank between two words of the sentence's
// first line (not after a mark that ends a clause).
inline double wordSpace(const text::TextBlock& sentence) {
    const auto& line = sentence.layout()->lines.at(0);
    const auto chars = text::paragraphText(sentence.paragraphs()[line.paragraph]);
    for (std::size_t i = line.content.start + 1; i + 1 < line.content.end; ++i)
        if (chars[i] == U' ' && chars[i - 1] != U' ' && chars[i + 1] != U' ' && chars[i - 1] != U'.' &&
            chars[i - 1] != U'\u060C' && chars[i + 1] != U'.') {
            const auto blank = text::rangeRect(*sentence.layout(), line.paragraph, i, i + 1);
            const auto room =
                text::roomOf(*sentence.layout(), text::Gap{line.paragraph, i, i + 1, *blank, line.baseline});
            return room.x1 - room.x0;
        }
    return 0;
}

struct Sides {
    double left = 0, right = 0;  // from the ink beside the gap to the mark's ink
};

// Both blocks are siblings, unscaled.
inline Sides inkSides(const text::TextBlock& mark, const text::TextBlock& sentence, const text::Gap& gap) {
    const auto room = text::roomOf(*sentence.layout(), gap);
    const auto& first = mark.layout()->lines.at(0);
    const auto ink = text::inkRect(*mark.layout(), first.paragraph, 0, 1000);
    if (!ink) return {};
    return {mark.transform().x + ink->x0 - (sentence.transform().x + room.x0),
            sentence.transform().x + room.x1 - (mark.transform().x + ink->x1)};
}

}  // namespace support
