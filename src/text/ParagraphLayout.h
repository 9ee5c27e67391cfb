#pragma once
// One paragraph, from its styled runs to lines of positioned glyph runs.
// The paragraph is always left to right; Arabic forms right-to-left runs inside it.
// Stages: code points and their style runs, bidi levels, items (style runs
// intersected with bidi runs, scripts and font files), shaped items, lines, and
// items placed in visual order.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "stage/Canvas.h"
#include "text/FaceRegistry.h"
#include "text/Format.h"

namespace text {

// Glyphs of one item, shaped with one font file in one direction.
// Positions are in pixels with the line's left end at x = 0 and the baseline at y = 0.
struct PlacedRun {
    const FontFile* font = nullptr;
    double size = 0;
    stage::Color color;
    std::size_t run = 0;                  // index of the paragraph's style run
    std::size_t start = 0, end = 0;       // code point range in the paragraph
    std::uint8_t level = 0;               // bidi embedding level; odd is right to left
    double x = 0;                         // left end of the run
    double width = 0;                     // sum of its advances
    std::vector<stage::Glyph> glyphs;     // in visual order, left to right
    std::vector<double> advances;         // per glyph
    std::vector<std::uint32_t> clusters;  // per glyph: code point index in the paragraph
};

struct ParagraphLine {
    std::size_t start = 0, end = 0;  // code point range in the paragraph
    std::vector<PlacedRun> runs;     // in visual order
    double width = 0;                // every advance on the line, blanks included
    double hangingWidth = 0;         // blanks at a wrap, which stay outside the measure
    double ascent = 0;               // largest first-file ascent of the line's faces
    double descent = 0;
    double advance = 0;  // line height: the largest size on the line times its percentage
    double measure() const { return width - hangingWidth; }
};

struct Wrap {
    // Room for the first line and the following ones; infinite: one line.
    double first = std::numeric_limits<double>::infinity();
    double rest = std::numeric_limits<double>::infinity();
};

// The paragraph's text as code points, the runs' texts joined.
std::u32string paragraphText(const Paragraph& p);

// nullopt while a face that the paragraph needs is not registered.
std::optional<std::vector<ParagraphLine>> layOutParagraph(const Paragraph& p, const FaceRegistry& faces,
                                                          const Wrap& wrap = {});

}  // namespace text
