#pragma once
// A read-only rich-text block in the display tree. It lays its paragraphs out on
// first need with the registered faces, and again after setText; while a face is
// missing it draws nothing and tries again at the next need.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Definitions.h"
#include "stage/DisplayObject.h"
#include "text/BlockLayout.h"
#include "text/FaceRegistry.h"
#include "text/Format.h"

namespace text {

class TextBlock : public stage::DisplayObject {
public:
    // `faces` must outlive the block; the program's registry unless a test brings its own.
    TextBlock(stage::Stage& stage, std::shared_ptr<const TextBlockDef> def,
              const FaceRegistry& faces = FaceRegistry::global());
    const char* kindName() const override { return "text"; }
    // text, and the laid-out box's size.
    void describe(stage::Facts& facts) const override;

    const TextBlockDef& definition() const { return *def_; }
    std::span<const Paragraph> paragraphs() const;
    // The current paragraphs' texts joined by "\n".
    std::string text() const;
    // One paragraph of one run, formatted as the first stored paragraph and run.
    void setText(std::string_view utf8);
    // Pixels between each glyph and the next, in every run; the text and the glyphs
    // stay as they are. For rows of separate marks (a dotted line) fitted to a room.
    void setTracking(double px);

    // In the block's own coordinates: fitted to the text for a point block,
    // the stored box for an area block (and for any block not laid out yet).
    stage::Rect box() const;
    // The box, and the ink of lines that overflow it (an area block keeps its right
    // edge and lets a long line run out to the left).
    std::optional<stage::Rect> contentBounds() const override;
    // nullptr while a face is not available yet.
    const BlockLayout* layout() const;

protected:
    void paint(stage::Canvas& canvas) const override;

private:
    std::shared_ptr<const TextBlockDef> def_;
    const FaceRegistry* faces_;
    std::optional<std::vector<Paragraph>> replaced_;  // set by setText
    mutable std::optional<BlockLayout> layout_;
};

class TextBlockSymbol : public stage::Symbol {
public:
    explicit TextBlockSymbol(std::shared_ptr<const TextBlockDef> def,
                             const FaceRegistry& faces = FaceRegistry::global())
        : def_(std::move(def)), faces_(&faces) {}
    std::unique_ptr<stage::DisplayObject> instantiate(stage::Stage& stage) const override;
    const TextBlockDef& definition() const { return *def_; }

private:
    std::shared_ptr<const TextBlockDef> def_;
    const FaceRegistry* faces_;
};

}  // namespace text
