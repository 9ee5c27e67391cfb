#include "quiz/Placing.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "stage/Lookup.h"
#include "text/Gaps.h"
#include "text/TextBlock.h"

namespace quiz {

namespace {

using text::TextBlock;

constexpr std::size_t wholeLine = std::numeric_limits<std::size_t>::max();
constexpr double dotsAir = 4;     // px between the dots and the words of their gap
constexpr double badgeLift = 16;  // px from the top of an answer's ink to its badge's centre

// The glyphs of the block's first line, in the block's coordinates.
std::optional<stage::Rect> firstLine(const TextBlock& block) {
    const text::BlockLayout* l = block.layout();
    if (!l || l->lines.empty()) return std::nullopt;
    return text::rangeRect(*l, l->lines.front().paragraph, 0, wholeLine);
}

std::optional<double> firstBaseline(const TextBlock& block) {
    const text::BlockLayout* l = block.layout();
    if (!l || l->lines.empty()) return std::nullopt;
    return l->lines.front().baseline;
}

// Both rectangles in the owner's coordinates (blocks are placed unscaled).
stage::Rect inOwner(const TextBlock& block, stage::Rect r) {
    const auto& t = block.transform();
    return {r.x0 + t.x, r.y0 + t.y, r.x1 + t.x, r.y1 + t.y};
}

// An area block, or one whose text has blanks on one side, has ink that is not
// centred in its box; centreOnGap centres the box, so move the ink back onto it.
void centreInk(TextBlock& mark) {
    const auto ink = firstLine(mark);
    if (!ink) return;
    const stage::Rect box = mark.box();
    mark.setX(mark.transform().x + (box.centre().x - ink->centre().x) * mark.transform().scaleX);
}

// A row of dots longer than its gap would run into the words beside it: the room
// between its dots is narrowed until it fits, keeping a little air on each side, so
// every dot keeps its shape.
void fitDots(TextBlock& dots, double room) {
    const auto ink = firstLine(dots);
    const text::BlockLayout* l = dots.layout();
    if (!ink || !l || l->lines.empty() || ink->width() <= 0) return;
    std::size_t glyphs = 0;
    for (const auto& run : l->lines.front().content.runs) glyphs += run.glyphs.size();
    const double over = ink->width() - (room - 2 * dotsAir);
    if (over > 0 && glyphs > 1) dots.setTracking(-over / double(glyphs - 1));
}

// Centres the ink of `mark` on x `centre`, on the baseline `baseline` (owner's coordinates).
void centreAt(TextBlock& mark, double centre, double baseline) {
    const auto ink = firstLine(mark);
    const auto base = firstBaseline(mark);
    if (!ink || !base) return;
    mark.setPosition(centre - ink->centre().x * mark.transform().scaleX, baseline - *base);
}

bool isNumber(const TextBlock& block) {
    bool any = false;
    for (const text::Paragraph& p : block.paragraphs())
        for (char32_t c : text::paragraphText(p)) {
            const bool digit = (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669);
            if (!digit && c != U',' && c != U'.' && c != 0x066B && c != U' ') return false;
            any = any || digit;
        }
    return any;
}

struct Blocks {
    std::vector<TextBlock*> sentences;  // anonymous, with words
    std::vector<TextBlock*> figures;    // anonymous, a number only
};

Blocks anonymousBlocks(stage::Clip& owner) {
    Blocks out;
    for (const auto& c : owner.children()) {
        auto* t = dynamic_cast<TextBlock*>(c.get());
        if (!t || !t->name().empty()) continue;
        (isNumber(*t) ? out.figures : out.sentences).push_back(t);
    }
    return out;
}

std::vector<std::size_t> gapsWhere(const TextBlock& sentence, bool answer) {
    std::vector<std::size_t> out;
    const auto all = text::gaps(sentence);
    for (std::size_t i = 0; i < all.size(); ++i)
        if ((all[i].end - all[i].begin >= answerGapBlanks) == answer) out.push_back(i);
    return out;
}

// A gap between the line's stored-first stop and its words ends the sentence: what
// fills it is written against the stop. Elsewhere it stands centred.
text::GapSide sideOf(const TextBlock& sentence, std::size_t index) {
    const auto all = text::gaps(sentence);
    if (index >= all.size()) return text::GapSide::Centre;
    const text::Gap& gap = all[index];
    const std::u32string chars = text::paragraphText(sentence.paragraphs()[gap.paragraph]);
    bool stop = false;
    for (std::size_t i = 0; i < gap.begin && i < chars.size(); ++i) {
        if (chars[i] != U'.' && chars[i] != U':' && chars[i] != U'\u060C') return text::GapSide::Centre;
        stop = true;
    }
    return stop ? text::GapSide::Left : text::GapSide::Centre;
}

void report(stage::Clip& owner, const std::string& what) {
    owner.stage().reportError("clip " + owner.className() + ": " + what);
}

}  // namespace

void placeHeaderMarks(stage::Clip& pager) {
    TextBlock* header = nullptr;
    for (const auto& c : pager.children())
        if (auto* t = dynamic_cast<TextBlock*>(c.get()); t && text::gaps(*t).size() == 2) header = t;
    auto* tick = pager.child("tickMark");
    auto* cross = pager.child("crossMark");
    if (!header || !tick || !cross) return report(pager, "the true/false header or its marks are missing");
    text::centreOnGap(*tick, *header, 0);
    text::centreOnGap(*cross, *header, 1);
}

void placeFigures(stage::Clip& owner) {
    const Blocks blocks = anonymousBlocks(owner);
    std::size_t next = 0;
    for (TextBlock* sentence : blocks.sentences) {
        for (std::size_t gap : gapsWhere(*sentence, false)) {
            if (next == blocks.figures.size()) return;
            TextBlock& figure = *blocks.figures[next++];
            text::placeInGap(figure, *sentence, gap, sideOf(*sentence, gap));
        }
    }
    if (next < blocks.figures.size()) report(owner, "a figure has no number gap to stand in");
}

namespace {

// The badges that tell a found answer from a given one stand just above it.
void placeBadges(stage::Clip& item, const TextBlock& yyy) {
    const auto ink = firstLine(yyy);
    if (!ink) return;
    const stage::Rect at = inOwner(yyy, *ink);
    for (const char* name : {"found", "shown"})
        if (auto* badge = item.child(name)) badge->setPosition(at.centre().x, at.y0 - badgeLift);
}

void placeDotsAndAnswer(stage::Clip& item, TextBlock* dot, TextBlock* yyy) {
    const Blocks blocks = anonymousBlocks(item);
    if (blocks.sentences.empty()) return report(item, "no stem");
    TextBlock& stem = *blocks.sentences.front();
    if (blocks.sentences.size() == 1) {
        if (const auto inStem = gapsWhere(stem, true); !inStem.empty()) {
            fitDots(*dot, text::gaps(stem)[inStem.front()].rect.width());
            if (text::centreOnGap(*dot, stem, inStem.front())) centreInk(*dot);
            text::placeInGap(*yyy, stem, inStem.front(), sideOf(stem, inStem.front()));
            return;
        }
    }
    const auto line = firstLine(stem);
    const auto base = firstBaseline(stem);
    const auto dots = firstLine(*dot);
    if (!line || !base || !dots) return;
    const stage::Rect before = inOwner(stem, *line);
    double centre = 0;
    if (blocks.sentences.size() >= 2) {
        // Between the block before the gap and the one after it, which reads on to its left.
        const auto afterLine = firstLine(*blocks.sentences[1]);
        if (!afterLine) return;
        const stage::Rect after = inOwner(*blocks.sentences[1], *afterLine);
        centre = (after.x1 + before.x0) / 2;
    } else {
        // The gap follows the sentence: it opens just left of the last word.
        const double space = stem.paragraphs().front().runs.front().format.size * 0.3;
        centre = before.x0 - space - dots->width() / 2;
    }
    const double baseline = *base + stem.transform().y;
    centreAt(*dot, centre, baseline);
    centreAt(*yyy, centre, baseline);
}

}  // namespace

void placeAnswerGap(stage::Clip& item) {
    auto* dot = stage::lookup<TextBlock>(item, "dot");
    auto* yyy = stage::lookup<TextBlock>(item, "yyy");
    if (!dot || !yyy) return;
    placeDotsAndAnswer(item, dot, yyy);
    placeBadges(item, *yyy);
}

}  // namespace quiz
