#pragma once
// The lesson's own SVG reader and painter, for the subset its artwork and pages use: paths,
// rectangles, circles and ellipses, groups, `use` of symbols and elements, clip paths, linear
// gradients, transforms, opacity and the fill and stroke properties. Filters, masks, text and
// CSS style sheets are not drawn. Every picture and page of the lesson is drawn by it.

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "stage/Result.h"

namespace render {

class SvgDocument {
public:
    struct Limits {
        int maxDepth = 64;                 // nesting of elements and of `use` through each other
        std::size_t maxDrawn = 2'000'000;  // elements visited in one render, `use` expanded
    };

    // Lengths in pt, mm, cm and in are taken at 90 per inch. An error says what is wrong,
    // for the caller to name the file.
    static stage::Result<SvgDocument> parse(std::string_view text, Limits limits);
    static stage::Result<SvgDocument> parse(std::string_view text) { return parse(text, Limits{}); }

    SvgDocument(SvgDocument&&) noexcept;
    SvgDocument& operator=(SvgDocument&&) noexcept;
    ~SvgDocument();

    // The document's own size in pixels: its width and height, else its viewBox's; 0 where
    // it declares none.
    double width() const;
    double height() const;

    // What the document draws, in its own units, for one that declares no size: its
    // contents' ink from then on stand for its viewBox.
    struct Box {
        double x = 0, y = 0, w = 0, h = 0;
    };
    Box sizeFromContents();

    // Draws the document fitted into the viewport (x, y, w, h in the current user space of
    // `cr`), centred and keeping its aspect, as a browser shows it. False when the work bound
    // was reached; what was drawn until then stays.
    bool render(cairo_t* cr, double x, double y, double w, double h) const;

private:
    struct Impl;
    explicit SvgDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace render
