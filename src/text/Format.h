#pragma once
// What a text block is made of, as authored: paragraphs of styled runs in a box.
// Units: pixels of the owner's space; sizes in pixels per em; line height as a
// percentage of the run's size.

#include <string>
#include <string_view>
#include <vector>

#include "stage/Geometry.h"

namespace text {

enum class Weight { Normal, Bold };
enum class Align { Start, Center, End };  // "start" is the left edge, "end" the right edge
enum class BlockType { Point, Area };     // a point block's box follows its text
enum class LineBreak { Explicit, ToFit };
enum class VerticalAlign { Top, Middle };
enum class Kerning { Off, Auto };
enum class Ligatures { Common, Exotic };
// LeftToRight: the lesson's own paragraphs, resolved at a left-to-right level.
// RightToLeft: one that mixes Latin words into an Arabic sentence, which reads out of
// order at that level: its text from the first letter or digit on is resolved at a
// right-to-left level, while what is stored before it (the sentence's final full stop,
// stored first) stays at the left, as in every other line.
enum class Direction { LeftToRight, RightToLeft };

struct RunFormat {
    std::string family;
    Weight weight = Weight::Bold;
    double size = 20;
    stage::Color color;
    double lineHeightPercent = 137.272727;
    Kerning kerning = Kerning::Off;
    Ligatures ligatures = Ligatures::Common;
    std::string locale = "en_US";
    // Pixels added between each glyph and the next on its line (negative: taken away).
    // Set at run time on rows of separate marks only; joined script would break apart.
    double tracking = 0;
};

// Text is UTF-8; every character counts, blanks included.
struct Run {
    std::string text;
    RunFormat format;
};

struct Paragraph {
    Align align = Align::End;
    double textIndent = 0;   // first line only, on the left
    double spaceBefore = 0;  // only when another paragraph precedes this one
    Direction direction = Direction::LeftToRight;
    std::vector<Run> runs;
};

struct Insets {
    double left = 2, top = 2, right = 2, bottom = 2;
};

struct TextBlockDef {
    std::string name;
    BlockType type = BlockType::Point;
    LineBreak lineBreak = LineBreak::Explicit;
    VerticalAlign verticalAlign = VerticalAlign::Top;
    Insets insets;
    double width = 0, height = 0;  // the stored box, from (0, 0)
    std::vector<Paragraph> paragraphs;
};

// The registry's key for a face: "Traditional Arabic bold", "Arial regular".
std::string faceKey(std::string_view family, Weight w);

}  // namespace text
