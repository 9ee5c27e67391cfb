#pragma once
// A block's paragraphs stacked into its box: lines placed by alignment and line
// height, glyph positions in the block's own coordinates (y is the baseline).

#include <optional>
#include <span>
#include <vector>

#include "stage/Geometry.h"
#include "text/FaceRegistry.h"
#include "text/Format.h"
#include "text/ParagraphLayout.h"

namespace text {

struct BlockLine {
    std::size_t paragraph = 0;
    double x = 0;  // left end of the line
    double baseline = 0;
    // Its runs, with x and glyph positions already moved into the block's coordinates.
    ParagraphLine content;
};

struct BlockLayout {
    // A point block's box fits its text and keeps the edge its alignment names
    // (so x0 may be negative); an area block's box is the stored one.
    stage::Rect box;
    std::vector<BlockLine> lines;
};

// nullopt while a face that the paragraphs need is not registered.
std::optional<BlockLayout> layOutBlock(const TextBlockDef& def, std::span<const Paragraph> paragraphs,
                                       const FaceRegistry& faces);

}  // namespace text
