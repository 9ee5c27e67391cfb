/*
 * Turns a block's paragraphs into lines with final positions in the block's own coordinates. Each
 * paragraph is broken into lines by layOutParagraph, then a first pass over the stacked lines sets
 * the baselines and finds the widest line. Those totals settle the box and the vertical shift, and
 * only then can a second pass align each line and move its glyphs.
 */
#include "text/BlockLayout.h"

#include <algorithm>

namespace text {

namespace {

// The first line's indent, on the left; an end-aligned line keeps its right edge.
double indentOf(const Paragraph& p, bool firstLine) {
    return firstLine && p.align != Align::End ? p.textIndent : 0;
}

struct Stacked {
    BlockLine line;
    bool firstOfParagraph = false;
};

void moveBy(ParagraphLine& line, double dx, double dy) {
    for (PlacedRun& r : line.runs) {
        r.x += dx;
        for (stage::Glyph& g : r.glyphs) {
            g.x += dx;
            g.y += dy;
        }
    }
}

// The edge named by the alignment stays where the stored box has it and the other gives way: with
// a stored width of 100 and a fitted width of 130, End spans -30 to 100, Center -15 to 115, Start
// 0 to 130.
stage::Rect fittedBox(const TextBlockDef& def, Align anchor, double width, double height) {
    switch (anchor) {
        case Align::End:
            return {def.width - width, 0, def.width, height};
        case Align::Center:
            return {def.width / 2 - width / 2, 0, def.width / 2 + width / 2, height};
        case Align::Start:
            break;
    }
    return {0, 0, width, height};
}

}  // namespace

std::optional<BlockLayout> layOutBlock(const TextBlockDef& def, std::span<const Paragraph> paragraphs,
                                       const FaceRegistry& faces) {
    const Insets& in = def.insets;
    // A point block's box follows its text, so only an area block has a width to wrap to.
    const bool wraps = def.type == BlockType::Area && def.lineBreak == LineBreak::ToFit;
    const double innerWidth = std::max(0.0, def.width - in.left - in.right);

    std::vector<Stacked> stack;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& p = paragraphs[i];
        Wrap wrap;
        if (wraps) wrap = {innerWidth - indentOf(p, true), innerWidth};
        auto lines = layOutParagraph(p, faces, wrap);
        // One paragraph without its layout fails the whole block, so a caller never gets part of
        // the text.
        if (!lines) return std::nullopt;
        for (std::size_t k = 0; k < lines->size(); ++k)
            stack.push_back({BlockLine{i, 0, 0, std::move((*lines)[k])}, k == 0});
    }

    // Baselines from the top inset: one ascent down, then one line height per line,
    // and a new paragraph's space before it (never above the block's first line).
    double baseline = 0, widest = 0;
    for (std::size_t j = 0; j < stack.size(); ++j) {
        const Paragraph& p = paragraphs[stack[j].line.paragraph];
        ParagraphLine& c = stack[j].line.content;
        if (j == 0) {
            baseline = in.top + c.ascent;
        } else {
            baseline += c.advance + (stack[j].firstOfParagraph ? p.spaceBefore : 0);
        }
        stack[j].line.baseline = baseline;
        widest = std::max(widest, c.measure() + indentOf(p, stack[j].firstOfParagraph));
    }
    const double contentHeight = stack.empty() ? 0 : baseline + stack.back().line.content.descent - in.top;

    BlockLayout out;
    out.box = {0, 0, def.width, def.height};
    if (def.type == BlockType::Point && !stack.empty()) {
        // The first paragraph's alignment anchors the box for all; the others align inside it.
        const Align anchor = paragraphs.front().align;
        out.box = fittedBox(def, anchor, widest + in.left + in.right, in.top + contentHeight + in.bottom);
    }
    // Zero for a point block, whose box already fits its content; negative when the content is
    // taller than an area box, which then overflows equally above and below.
    const double shift = def.verticalAlign == VerticalAlign::Middle
                             ? (out.box.height() - in.top - in.bottom - contentHeight) / 2
                             : 0;

    const double innerLeft = out.box.x0 + in.left, innerRight = out.box.x1 - in.right;
    for (Stacked& s : stack) {
        const Paragraph& p = paragraphs[s.line.paragraph];
        const double indent = indentOf(p, s.firstOfParagraph);
        const double measure = s.line.content.measure();
        switch (p.align) {
            case Align::End:
                s.line.x = innerRight - measure;
                break;
            case Align::Center:
                // Centred in what the indent leaves: between 2 and 102, an indent of 10 and a
                // measure of 50 give x = 32.
                s.line.x = innerLeft + indent + (innerRight - innerLeft - indent - measure) / 2;
                break;
            case Align::Start:
                s.line.x = innerLeft + indent;
                break;
        }
        s.line.baseline += shift;
        // Needs the final x and shifted baseline, and must run once per line, since it adds to the
        // positions.
        moveBy(s.line.content, s.line.x, s.line.baseline);
        out.lines.push_back(std::move(s.line));
    }
    return out;
}

}  // namespace text
