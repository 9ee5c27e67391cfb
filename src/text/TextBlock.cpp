/*
 * A display object that shows styled paragraphs, either those of a shared definition or its own
 * replacement for them. Layout is computed on demand and cached; changing the text or tracking
 * swaps the paragraphs and drops the cache, so the next query or paint lays out again. Until
 * layout succeeds, nothing is painted and the definition's size serves as the box.
 */
#include "text/TextBlock.h"

#include "stage/Stage.h"

namespace text {

TextBlock::TextBlock(stage::Stage& stage, std::shared_ptr<const TextBlockDef> def, const FaceRegistry& faces)
    : DisplayObject(stage, "TextBlock"), def_(std::move(def)), faces_(&faces) {}

void TextBlock::describe(stage::Facts& facts) const {
    facts.text("text", text());
    const auto b = box();
    const double size[] = {b.width(), b.height()};
    facts.numbers("box", size);
}

// A span taken from replaced_ is good only until the next setText or setTracking.
std::span<const Paragraph> TextBlock::paragraphs() const {
    if (replaced_) return *replaced_;
    return def_->paragraphs;
}

std::string TextBlock::text() const {
    std::string out;
    bool first = true;
    for (const Paragraph& p : paragraphs()) {
        if (!first) out += '\n';
        first = false;
        for (const Run& r : p.runs) out += r.text;
    }
    return out;
}

void TextBlock::setText(std::string_view utf8) {
    // Only a block already replaced can skip the work: a first call reduces the definition to one
    // paragraph and one run, even for equal text.
    if (replaced_ && text() == utf8) return;
    Paragraph p;
    Run run;
    if (!def_->paragraphs.empty()) {
        const Paragraph& stored = def_->paragraphs.front();
        p.align = stored.align;
        p.textIndent = stored.textIndent;
        p.spaceBefore = stored.spaceBefore;
        p.direction = stored.direction;
        if (!stored.runs.empty()) run.format = stored.runs.front().format;
    }
    run.text = std::string(utf8);
    p.runs.push_back(std::move(run));
    // At this call contentBounds() still gives the old text's extent, at the second one the new
    // text's; hence one on each side of the swap.
    damage();
    replaced_ = std::vector<Paragraph>{std::move(p)};
    layout_.reset();
    damage();
}

void TextBlock::setTracking(double px) {
    // The edit goes to a copy, since the definition is const and may be shared by other blocks.
    std::vector<Paragraph> now(paragraphs().begin(), paragraphs().end());
    for (Paragraph& p : now)
        for (Run& r : p.runs) r.format.tracking = px;
    damage();
    replaced_ = std::move(now);
    layout_.reset();
    damage();
}

const BlockLayout* TextBlock::layout() const {
    // A failed layout leaves the cache empty, so each later call tries again and succeeds once the
    // needed faces are registered.
    if (!layout_) layout_ = layOutBlock(*def_, paragraphs(), *faces_);
    return layout_ ? &*layout_ : nullptr;
}

std::optional<stage::Rect> TextBlock::contentBounds() const {
    // Starts from the box and grows, as a word longer than the measure can run past it.
    stage::Rect r = box();
    if (const BlockLayout* l = layout())
        for (const auto& line : l->lines)
            for (const auto& run : line.content.runs)
                r = r.united({run.x, line.baseline - line.content.ascent, run.x + run.width,
                              line.baseline + line.content.descent});
    return r;
}

stage::Rect TextBlock::box() const {
    if (const BlockLayout* l = layout()) return l->box;
    return {0, 0, def_->width, def_->height};
}

void TextBlock::paint(stage::Canvas& canvas) const {
    const BlockLayout* l = layout();
    if (!l) return;
    for (const BlockLine& line : l->lines)
        for (const PlacedRun& r : line.content.runs)
            if (!r.glyphs.empty()) canvas.glyphs({r.font, r.size, r.color, r.glyphs});
}

std::unique_ptr<stage::DisplayObject> TextBlockSymbol::instantiate(stage::Stage& stage) const {
    return std::make_unique<TextBlock>(stage, def_, *faces_);
}

}  // namespace text
