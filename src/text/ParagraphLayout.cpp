#include "text/ParagraphLayout.h"

#include <fribidi.h>

#include <algorithm>
#include <cmath>

#include "text/FontHandles.h"
#include "text/Utf8.h"

namespace text {

namespace {

// Stage 1: code points, each with the style run it came from.
struct StyledText {
    std::u32string chars;
    std::vector<std::size_t> runOf;
};

// Stage 2: the paragraph resolved with its level forced to left to right (a
// right-to-left one: see Direction).
struct BidiLevels {
    std::vector<FriBidiCharType> types;  // before resolution, for the line-end rule
    std::vector<std::uint8_t> levels;
};

// Stage 3: a range with one level, one style run, one script and one font file.
struct Item {
    std::size_t start = 0, end = 0;
    std::uint8_t level = 0;
    std::size_t run = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    const FontFile* file = nullptr;
};

// Stage 4: an item's glyphs from HarfBuzz, already in visual order, in pixels.
struct ShapedGlyph {
    unsigned id = 0;
    double advance = 0, xOffset = 0, yOffset = 0;
    std::uint32_t cluster = 0;
};

struct ShapedItem {
    Item item;
    std::vector<ShapedGlyph> glyphs;
    double width = 0;
};

StyledText styledText(const Paragraph& p) {
    StyledText t;
    for (std::size_t r = 0; r < p.runs.size(); ++r) {
        appendUtf8(p.runs[r].text, t.chars);
        t.runOf.resize(t.chars.size(), r);
    }
    return t;
}

BidiLevels resolveBidi(const std::u32string& chars, Direction direction) {
    const auto n = FriBidiStrIndex(chars.size());
    const auto* str = reinterpret_cast<const FriBidiChar*>(chars.data());
    BidiLevels b;
    b.types.resize(chars.size());
    b.levels.assign(chars.size(), 0);
    if (n == 0) return b;
    fribidi_get_bidi_types(str, n, b.types.data());
    // A right-to-left paragraph resolves as a right-to-left isolate after its leading
    // neutrals, which keep level 0 at the left end.
    FriBidiStrIndex from = 0;
    if (direction == Direction::RightToLeft)
        while (from < n && !FRIBIDI_IS_LETTER(b.types[std::size_t(from)]) &&
               !FRIBIDI_IS_NUMBER(b.types[std::size_t(from)]))
            ++from;
    const FriBidiStrIndex len = n - from;
    if (len == 0) return b;
    std::vector<FriBidiBracketType> brackets(static_cast<std::size_t>(len));
    std::vector<FriBidiLevel> levels(static_cast<std::size_t>(len), 0);
    fribidi_get_bracket_types(str + from, len, b.types.data() + from, brackets.data());
    FriBidiParType base = direction == Direction::RightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(b.types.data() + from, brackets.data(), len, &base,
                                            levels.data()) == 0)
        return b;  // out of memory: everything stays left to right
    std::transform(levels.begin(), levels.end(), b.levels.begin() + from,
                   [](FriBidiLevel l) { return std::uint8_t(l); });
    return b;
}

// Digits in an Arabic context are shown with Arabic-Indic shapes, as Arabic print
// has them; the stored text and its bidi stay as written. The context of a digit is
// the nearest letter before it, else after it, else the script of its run's face.
void substituteDigits(StyledText& text, const std::vector<FriBidiCharType>& types,
                      const std::vector<const Face*>& faces) {
    enum class Context : std::uint8_t { None, Latin, Arabic };
    const std::size_t n = text.chars.size();
    auto strong = [&](std::size_t i) {
        const FriBidiCharType t = types[i];
        return t == FRIBIDI_TYPE_AL || t == FRIBIDI_TYPE_RTL ? Context::Arabic
               : t == FRIBIDI_TYPE_LTR                       ? Context::Latin
                                                             : Context::None;
    };
    std::vector<Context> after(n + 1, Context::None);
    for (std::size_t i = n; i-- > 0;) after[i] = strong(i) != Context::None ? strong(i) : after[i + 1];
    Context before = Context::None;
    for (std::size_t i = 0; i < n; ++i) {
        if (const Context s = strong(i); s != Context::None) before = s;
        char32_t& c = text.chars[i];
        if (c < U'0' || c > U'9') continue;
        Context cx = before != Context::None ? before : after[i];
        if (cx == Context::None) {
            const Face* face = faces[text.runOf[i]];
            cx = face && face->script() == Script::Arabic ? Context::Arabic : Context::Latin;
        }
        if (cx == Context::Arabic) c = c - U'0' + 0x0660;
    }
    // A decimal comma between two such digits is the Arabic decimal separator.
    auto indic = [&](std::size_t i) { return text.chars[i] >= 0x0660 && text.chars[i] <= 0x0669; };
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (text.chars[i] == U',' && indic(i - 1) && indic(i + 1)) text.chars[i] = 0x066B;
}

bool resetsAtLineEnd(FriBidiCharType t) {
    return FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(t) || FRIBIDI_IS_ISOLATE(t);
}

// Levels of one line, with blanks at its end back on the paragraph's level (rule L1);
// the paragraph's own end was already done by the resolver.
std::vector<std::uint8_t> lineLevels(const BidiLevels& b, std::size_t start, std::size_t end) {
    std::vector<std::uint8_t> levels(b.levels.begin() + std::ptrdiff_t(start),
                                     b.levels.begin() + std::ptrdiff_t(end));
    for (std::size_t i = end; i > start && resetsAtLineEnd(b.types[i - 1]); --i) levels[i - 1 - start] = 0;
    return levels;
}

bool isRealScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// Neutral characters (blanks, punctuation, digits, marks) take the script before
// them, or at the start the first one after them.
std::vector<hb_script_t> resolveScripts(const std::u32string& chars, std::vector<bool>& neutral) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(chars.size(), HB_SCRIPT_COMMON);
    neutral.assign(chars.size(), false);
    hb_script_t first = HB_SCRIPT_LATIN;
    for (char32_t c : chars) {
        if (const hb_script_t s = hb_unicode_script(uf, c); isRealScript(s)) {
            first = s;
            break;
        }
    }
    hb_script_t current = first;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const hb_script_t s = hb_unicode_script(uf, chars[i]);
        neutral[i] = !isRealScript(s);
        if (!neutral[i]) current = s;
        scripts[i] = current;
    }
    return scripts;
}

struct Context {
    const Paragraph& paragraph;
    const StyledText& text;
    const BidiLevels& bidi;
    const std::vector<hb_script_t>& scripts;
    const std::vector<bool>& neutral;
    const std::vector<const Face*>& faces;  // per style run
};

std::vector<Item> itemise(const Context& cx, std::size_t start, std::size_t end,
                          const std::vector<std::uint8_t>& levels) {
    std::vector<Item> items;
    const FontFile* previous = nullptr;
    for (std::size_t i = start; i < end; ++i) {
        const std::size_t run = cx.text.runOf[i];
        const char32_t c = cx.text.chars[i];
        const Face* face = cx.faces[run];
        // Neutrals stay with the file of the character before them, so a blank or a
        // mark never splits a word across the files of a chain.
        const bool samePreviousRun = i > start && cx.text.runOf[i - 1] == run;
        const FontFile* file = cx.neutral[i] && samePreviousRun && previous && previous->hasGlyph(c)
                                   ? previous
                                   : face->fileFor(c);
        previous = file;
        const Item here{i, i + 1, levels[i - start], run, cx.scripts[i], file};
        if (!items.empty()) {
            Item& last = items.back();
            if (last.level == here.level && last.run == here.run && last.script == here.script &&
                last.file == here.file) {
                last.end = i + 1;
                continue;
            }
        }
        items.push_back(here);
    }
    return items;
}

std::vector<hb_feature_t> features(const RunFormat& f) {
    auto feature = [](const char* tag, unsigned value) {
        return hb_feature_t{hb_tag_from_string(tag, -1), value, HB_FEATURE_GLOBAL_START,
                            HB_FEATURE_GLOBAL_END};
    };
    std::vector<hb_feature_t> out{feature("kern", f.kerning == Kerning::Auto ? 1 : 0), feature("liga", 1),
                                  feature("clig", 1)};
    if (f.ligatures == Ligatures::Exotic) out.push_back(feature("dlig", 1));
    return out;
}

ShapedItem shape(const Context& cx, const Item& item) {
    const RunFormat& format = cx.paragraph.runs[item.run].format;
    HbBuffer buf(hb_buffer_create());
    const auto* data = reinterpret_cast<const std::uint32_t*>(cx.text.chars.data());
    // The whole paragraph goes in as context, so joining carries across style runs.
    hb_buffer_add_utf32(buf.get(), data, int(cx.text.chars.size()), unsigned(item.start),
                        int(item.end - item.start));
    // Right-to-left buffers mirror brackets, which is what rule L4 asks of odd levels.
    hb_buffer_set_direction(buf.get(), item.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf.get(), item.script);
    hb_buffer_set_language(buf.get(), hb_language_from_string(format.locale.c_str(), -1));
    unsigned flags = HB_BUFFER_FLAG_DEFAULT;
    if (item.start == 0) flags |= HB_BUFFER_FLAG_BOT;
    if (item.end == cx.text.chars.size()) flags |= HB_BUFFER_FLAG_EOT;
    hb_buffer_set_flags(buf.get(), hb_buffer_flags_t(flags));
    const auto feats = features(format);
    // OpenType rules, as a browser engine shapes these fonts: Graphite tables (which
    // Scheherazade and Harmattan carry) would ignore the block's kerning setting.
    static const char* const shapers[] = {"ot", "fallback", nullptr};
    hb_shape_full(hbFont(*item.file), buf.get(), feats.data(), unsigned(feats.size()), shapers);

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &count);
    const double scale = format.size / item.file->unitsPerEm();
    ShapedItem out{item, {}, 0};
    out.glyphs.reserve(count);
    for (unsigned g = 0; g < count; ++g) {
        out.glyphs.push_back({info[g].codepoint, pos[g].x_advance * scale, pos[g].x_offset * scale,
                              pos[g].y_offset * scale, info[g].cluster});
        out.width += pos[g].x_advance * scale;
    }
    return out;
}

std::vector<ShapedItem> shapeRange(const Context& cx, std::size_t start, std::size_t end) {
    std::vector<ShapedItem> shaped;
    for (const Item& item : itemise(cx, start, end, lineLevels(cx.bidi, start, end)))
        shaped.push_back(shape(cx, item));
    return shaped;
}

// Rule L2 on whole items: from the highest level down to the lowest odd one,
// reverse every stretch of items at that level or higher.
void reorder(std::vector<ShapedItem>& items) {
    if (items.empty()) return;
    std::uint8_t highest = 0, lowestOdd = 255;
    for (const auto& it : items) {
        highest = std::max(highest, it.item.level);
        if (it.item.level % 2) lowestOdd = std::min(lowestOdd, it.item.level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (std::size_t i = 0; i < items.size();) {
            if (items[i].item.level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < items.size() && items[j].item.level >= level) ++j;
            std::reverse(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(j));
            i = j;
        }
    }
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// Line ends in code points. Lines break after a run of blanks; a word longer than
// the room still gets a line of its own.
std::vector<std::pair<std::size_t, std::size_t>> breakLines(const Context& cx, const Wrap& wrap) {
    const std::u32string& chars = cx.text.chars;
    const std::size_t n = chars.size();
    if (n == 0 || (std::isinf(wrap.first) && std::isinf(wrap.rest))) return {{0, n}};

    // Every glyph's advance goes to the first character of its cluster; breaks fall
    // between clusters, so sums over a line are exact.
    std::vector<double> advance(n, 0);
    for (const auto& s : shapeRange(cx, 0, n))
        for (const auto& g : s.glyphs) advance[g.cluster] += g.advance;
    auto measure = [&](std::size_t from, std::size_t to, bool hangBlanks) {
        std::size_t visibleEnd = to;
        if (hangBlanks)
            while (visibleEnd > from && isBlank(chars[visibleEnd - 1])) --visibleEnd;
        double w = 0;
        for (std::size_t i = from; i < visibleEnd; ++i) w += advance[i];
        return w;
    };
    constexpr double slack = 1e-6;

    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for (std::size_t start = 0; start < n;) {
        const double room = lines.empty() ? wrap.first : wrap.rest;
        if (measure(start, n, false) <= room + slack) {
            lines.emplace_back(start, n);
            break;
        }
        std::size_t best = 0, firstChance = 0;
        for (std::size_t o = start + 1; o < n; ++o) {
            if (!isBlank(chars[o - 1]) || isBlank(chars[o])) continue;
            if (firstChance == 0) firstChance = o;
            if (measure(start, o, true) > room + slack) break;
            best = o;
        }
        const std::size_t end = best ? best : firstChance ? firstChance : n;
        lines.emplace_back(start, end);
        start = end;
    }
    return lines;
}

ParagraphLine placeLine(const Context& cx, std::size_t start, std::size_t end) {
    ParagraphLine line;
    line.start = start;
    line.end = end;
    std::vector<ShapedItem> items = shapeRange(cx, start, end);
    reorder(items);
    double pen = 0;
    std::size_t left = 0;  // glyphs still to place on the line
    for (const ShapedItem& s : items) left += s.glyphs.size();
    for (const ShapedItem& s : items) {
        const RunFormat& f = cx.paragraph.runs[s.item.run].format;
        PlacedRun run{s.item.file,  f.size, f.color, s.item.run, s.item.start, s.item.end,
                      s.item.level, pen,    s.width, {},         {},           {}};
        for (const ShapedGlyph& g : s.glyphs) {
            const double advance = g.advance + (--left > 0 ? f.tracking : 0);
            run.glyphs.push_back({g.id, pen + g.xOffset, -g.yOffset});
            run.advances.push_back(advance);
            run.clusters.push_back(g.cluster);
            pen += advance;
        }
        run.width = pen - run.x;
        line.runs.push_back(std::move(run));
    }
    line.width = pen;

    // Metrics come from the runs on the line; an empty line takes its paragraph's.
    std::vector<bool> onLine(cx.paragraph.runs.size(), start == end);
    for (std::size_t i = start; i < end; ++i) onLine[cx.text.runOf[i]] = true;
    for (std::size_t r = 0; r < cx.paragraph.runs.size(); ++r) {
        if (!onLine[r]) continue;
        const RunFormat& f = cx.paragraph.runs[r].format;
        line.ascent = std::max(line.ascent, cx.faces[r]->ascent(f.size));
        line.descent = std::max(line.descent, cx.faces[r]->descent(f.size));
        line.advance = std::max(line.advance, f.size * f.lineHeightPercent / 100);
    }
    return line;
}

}  // namespace

std::u32string paragraphText(const Paragraph& p) { return styledText(p).chars; }

std::optional<std::vector<ParagraphLine>> layOutParagraph(const Paragraph& p, const FaceRegistry& registry,
                                                          const Wrap& wrap) {
    StyledText text = styledText(p);
    std::vector<const Face*> faces(p.runs.size(), nullptr);
    for (std::size_t r = 0; r < p.runs.size(); ++r) {
        faces[r] = registry.find(p.runs[r].format.family, p.runs[r].format.weight);
        // An empty run needs its face only when it gives an empty line its metrics.
        const bool needed = !p.runs[r].text.empty() || text.chars.empty();
        if (!faces[r] && needed) return std::nullopt;
    }
    if (p.runs.empty()) return std::vector<ParagraphLine>{};

    const BidiLevels bidi = resolveBidi(text.chars, p.direction);
    substituteDigits(text, bidi.types, faces);
    std::vector<bool> neutral;
    const std::vector<hb_script_t> scripts = resolveScripts(text.chars, neutral);
    const Context cx{p, text, bidi, scripts, neutral, faces};

    std::vector<ParagraphLine> lines;
    for (const auto& [start, end] : breakLines(cx, wrap)) {
        ParagraphLine line = placeLine(cx, start, end);
        if (end < text.chars.size()) {
            // Blanks at a wrap hang past the measure, as the reader expects.
            std::size_t blanks = end;
            while (blanks > start && isBlank(text.chars[blanks - 1])) --blanks;
            for (const PlacedRun& r : line.runs)
                for (std::size_t g = 0; g < r.glyphs.size(); ++g)
                    if (r.clusters[g] >= blanks && r.clusters[g] < end) line.hangingWidth += r.advances[g];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace text
