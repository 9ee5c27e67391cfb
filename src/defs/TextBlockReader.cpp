/*
 * Builds a text block definition from one XML element: first the block's own attributes, then its
 * paragraphs, then the runs inside each. Problems go to the Reader, and they come in two grades. A
 * missing box, face, run or paragraph, or a bad padding or size, ends the read with a null
 * pointer. An unknown font, bad line height or broken character is reported while the block is
 * still built, so a non-null result does not mean that no fault was recorded.
 */
#include <sstream>

#include "defs/Reader.h"
#include "text/FaceRegistry.h"
#include "text/Utf8.h"

namespace defs {

std::shared_ptr<text::TextBlockDef> readTextBlock(Reader& r, const pugi::xml_node& n) {
    auto def = std::make_shared<text::TextBlockDef>();
    def->type = r.choice<text::BlockType>(
                     n, "type", {{"point", text::BlockType::Point}, {"area", text::BlockType::Area}})
                    .value_or(text::BlockType::Point);
    def->lineBreak =
        r.choice<text::LineBreak>(
             n, "lineBreak", {{"explicit", text::LineBreak::Explicit}, {"toFit", text::LineBreak::ToFit}})
            .value_or(text::LineBreak::Explicit);
    def->verticalAlign =
        r.choice<text::VerticalAlign>(
             n, "valign", {{"top", text::VerticalAlign::Top}, {"middle", text::VerticalAlign::Middle}})
            .value_or(text::VerticalAlign::Top);
    // The fault count is taken before w and h are read, so that the general message below is added
    // only when reading them has not already reported something.
    const auto told = r.faults();
    def->width = r.number(n, "w", 0);
    def->height = r.number(n, "h", 0);
    // Written as a negated "both positive" so that a NaN, which fails every comparison, is refused
    // along with zero and negative sizes.
    if (!(def->width > 0 && def->height > 0)) {
        if (r.faults() == told) r.fail(n, "<text> needs its stored box: positive w and h");
        return nullptr;
    }
    if (auto pad = n.attribute("padding")) {
        std::istringstream in(pad.value());
        text::Insets i;
        // Extraction stops at the first value that does not parse, so "4 2 4" fails on the fourth
        // number. The insets reach the definition only after all four are read.
        if (!(in >> i.left >> i.top >> i.right >> i.bottom)) {
            r.fail(n, "padding=\"" + std::string(pad.value()) +
                          "\" must be four numbers: left top right bottom");
            return nullptr;
        }
        def->insets = i;
    }
    for (auto pn : n.children("p")) {
        text::Paragraph para;
        para.align =
            r.choice<text::Align>(
                 pn, "align",
                 {{"start", text::Align::Start}, {"center", text::Align::Center}, {"end", text::Align::End}})
                .value_or(text::Align::End);
        para.textIndent = r.number(pn, "indent", 0);
        para.spaceBefore = r.number(pn, "spaceBefore", 0);
        para.direction =
            r.choice<text::Direction>(
                 pn, "dir", {{"ltr", text::Direction::LeftToRight}, {"rtl", text::Direction::RightToLeft}})
                .value_or(text::Direction::LeftToRight);
        for (auto rn : pn.children("run")) {
            text::Run run;
            run.text = rn.attribute("t").value();
            // The run is kept after this fault; only its text is affected.
            if (!text::makeValidUtf8(run.text))
                r.fail(rn,
                       "t holds a character that is not Unicode (a surrogate, or past U+10FFFF, or a "
                       "broken byte sequence); shown as U+FFFD");
            // A reference into `run`, so every format field must be set before the run is moved
            // into the paragraph.
            auto& f = run.format;
            f.family = rn.attribute("face").value();
            // pugixml gives an empty string for an absent attribute, so a missing face and an
            // empty one both end here.
            if (f.family.empty()) {
                r.fail(rn, "<run> needs face=\"family\"");
                return nullptr;
            }
            f.weight = r.choice<text::Weight>(
                            rn, "weight", {{"bold", text::Weight::Bold}, {"normal", text::Weight::Normal}})
                           .value_or(text::Weight::Bold);
            // The key needs both family and weight, so this follows them. The registry is asked
            // first, so firstTime sees only unknown keys, and a face used by many runs is reported
            // once.
            if (const auto key = text::faceKey(f.family, f.weight);
                !text::FaceRegistry::knows(key) && r.firstTime("face " + key))
                r.fail(rn, "no face \"" + key + "\" among the lesson's fonts; its text is not shown");
            const auto told = r.faults();
            f.size = r.number(rn, "size", 20);
            // A fault from reading the size has already been reported; leaving here avoids a
            // second message about its range.
            if (r.faults() != told) return nullptr;
            if (f.size <= 0 || f.size > 1000) {
                r.fail(rn, "size=\"" + std::string(rn.attribute("size").value()) + "\" must lie in 0-1000");
                return nullptr;
            }
            f.color = r.color(rn, "color").value_or(stage::Color{0, 0, 0, 255});
            if (auto lh = rn.attribute("lineHeight")) {
                std::string v = lh.value();
                // The percent sign is optional: "109.6%" and "109.6" both give 109.6. A lone "%"
                // becomes empty and fails to parse.
                if (!v.empty() && v.back() == '%') v.pop_back();
                double pct = 0;
                auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), pct);
                // The parse must use up the whole text, so "109.6%%" is refused for the sign left
                // over. The negated range also refuses NaN, which from_chars accepts as "nan".
                // After a fault the run keeps its default line height.
                if (ec != std::errc() || p != v.data() + v.size() || !(pct > 0 && pct <= 1000))
                    r.fail(rn, "lineHeight must be a percentage like 109.6%, at most 1000%");
                else
                    f.lineHeightPercent = pct;
            }
            f.kerning = r.choice<text::Kerning>(rn, "kerning",
                                                {{"off", text::Kerning::Off}, {"auto", text::Kerning::Auto}})
                            .value_or(text::Kerning::Off);
            f.ligatures = r.choice<text::Ligatures>(
                               rn, "ligatures",
                               {{"common", text::Ligatures::Common}, {"exotic", text::Ligatures::Exotic}})
                              .value_or(text::Ligatures::Common);
            if (auto loc = rn.attribute("locale")) f.locale = loc.value();
            para.runs.push_back(std::move(run));
        }
        if (para.runs.empty()) {
            r.fail(pn, "a paragraph needs at least one <run>");
            return nullptr;
        }
        def->paragraphs.push_back(std::move(para));
    }
    if (def->paragraphs.empty()) {
        r.fail(n, "<text> needs at least one <p>");
        return nullptr;
    }
    return def;
}

}  // namespace defs
