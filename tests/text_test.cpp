/*
 * Checks text from the stored string to the placed glyphs. Small builders make paragraphs and
 * blocks, which are laid out with the lesson's fonts and read back through their layout or a
 * recording canvas. Helpers turn a laid-out line into characters or positions; the cluster numbers
 * they use are indices into the paragraph's logical text. Most tests share the global face
 * registry, filled once before the first of them, while those about absent fonts use a registry
 * and a temporary folder of their own. The decoder for UTF-8 is tested alone at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stage/Library.h"
#include "stage/Stage.h"
#include "text/FaceRegistry.h"
#include "text/FontHandles.h"
#include "text/Gaps.h"
#include "text/TextBlock.h"
#include "text/Utf8.h"

using namespace text;

namespace {

const std::filesystem::path fontDir = LESSON_SOURCE_DIR "/assets/fonts";

// Each key is a family name, a blank and a weight. Families hold blanks themselves, so a key can
// only be split at its last blank.
const std::vector<std::string> allFaces{
    "Traditional Arabic bold", "Simplified Arabic bold",    "Simplified Arabic regular", "Arial bold",
    "Arial regular",           "ALW Cool Hashimy. regular", "Miriam Fixed regular",      "AXtManal regular"};

// Keeps every glyph run it is asked to draw, with its glyphs copied.
class RecordingCanvas : public stage::Canvas {
public:
    struct Drawn {
        const stage::FontHandle* font;
        double size;
        stage::Color color;
        std::vector<stage::Glyph> glyphs;
    };
    std::vector<Drawn> runs;
    // Counts clips, fills, strokes and pictures, so a test can show that a block drew glyph runs
    // and nothing else. State calls such as save and transform are not counted.
    int otherCalls = 0;

    void save() override {}
    void restore() override {}
    void transform(const stage::Affine&) override {}
    void clip(const stage::Rect&) override { ++otherCalls; }
    void beginLayer(double) override {}
    void endLayer() override {}
    void fill(const stage::Path&, stage::Color) override { ++otherCalls; }
    void stroke(const stage::Path&, stage::Color, double) override { ++otherCalls; }
    void picture(std::string_view, const stage::Rect&) override { ++otherCalls; }
    void glyphs(const stage::GlyphRun& run) override {
        // The glyph list is built from the run's range into a vector of its own, so it can be
        // compared after the block's text has changed.
        runs.push_back({run.font, run.size, run.color, {run.glyphs.begin(), run.glyphs.end()}});
    }
};

RunFormat fmt(std::string family, double size, Weight w = Weight::Bold) {
    RunFormat f;
    f.family = std::move(family);
    f.size = size;
    f.weight = w;
    return f;
}

RunFormat arabic(double size = 28) { return fmt("Traditional Arabic", size); }

Paragraph para(std::vector<Run> runs, Align align = Align::End, double spaceBefore = 0) {
    Paragraph p;
    p.align = align;
    p.spaceBefore = spaceBefore;
    p.runs = std::move(runs);
    return p;
}

// The definition is shared and not copied here, so a test can keep its pointer, change a setting
// and make another block from it.
std::shared_ptr<TextBlockDef> block(std::vector<Paragraph> paragraphs, double width = 300, double height = 50,
                                    BlockType type = BlockType::Point) {
    auto d = std::make_shared<TextBlockDef>();
    d->type = type;
    d->width = width;
    d->height = height;
    d->paragraphs = std::move(paragraphs);
    return d;
}

// Goes through paragraphText, as the tests do for a block's own paragraphs, so positions found in
// this string can be compared with cluster numbers.
std::u32string u32(std::string_view s) { return paragraphText(para({{std::string(s), {}}})); }

// Reverses by code point, the same way visual() reverses a cluster in a right-to-left run, so
// expected and actual strings match.
std::u32string reversed(std::string_view s) {
    std::u32string r = u32(s);
    std::reverse(r.begin(), r.end());
    return r;
}

// The characters of a line as they are shown, left to right: each glyph cluster
// contributes its characters, reversed inside right-to-left runs.
std::u32string visual(const BlockLine& line, const std::u32string& logical) {
    std::u32string out;
    for (const PlacedRun& r : line.content.runs) {
        // In a right-to-left run the cluster numbers fall from glyph to glyph. A sorted list
        // without repeats makes it possible to find where each cluster ends, whatever the
        // direction.
        std::vector<std::uint32_t> starts(r.clusters);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (std::size_t g = 0; g < r.clusters.size(); ++g) {
            // Several glyphs can share a cluster, such as a letter and its mark; its characters
            // are taken once.
            if (g > 0 && r.clusters[g] == r.clusters[g - 1]) continue;
            const auto it = std::upper_bound(starts.begin(), starts.end(), r.clusters[g]);
            // A cluster reaches to the next larger start, or to the end of the run. With starts 0,
            // 2 and 3 and a run end of 5, cluster 0 covers characters 0 and 1, and cluster 3
            // covers 3 and 4.
            const std::size_t end = it == starts.end() ? r.end : *it;
            std::u32string chars = logical.substr(r.clusters[g], end - r.clusters[g]);
            // Odd levels are right to left in the Unicode bidirectional algorithm. A ligature's
            // characters are stored first to last but stand right to left.
            if (r.level % 2) std::reverse(chars.begin(), chars.end());
            out += chars;
        }
    }
    return out;
}

struct ShownGlyph {
    unsigned id;
    double x, advance;
    std::uint32_t cluster;
    const FontFile* font;
};

// Flattens the runs into one list and keeps their order. Glyphs, advances and clusters are
// parallel arrays, so one index serves all three.
std::vector<ShownGlyph> shown(const BlockLine& line) {
    std::vector<ShownGlyph> out;
    for (const PlacedRun& r : line.content.runs)
        for (std::size_t g = 0; g < r.glyphs.size(); ++g)
            out.push_back({r.glyphs[g].id, r.glyphs[g].x, r.advances[g], r.clusters[g], r.font});
    return out;
}

// Takes the smallest x of the cluster's glyphs, since a mark may stand left of its base. A cluster
// without glyphs gives 1e9.
double leftOf(const BlockLine& line, std::uint32_t cluster) {
    double x = 1e9;
    for (const auto& g : shown(line))
        if (g.cluster == cluster) x = std::min(x, g.x);
    return x;
}

// Runs are kept in visual order, so the last one ends at the right edge of the line. A line
// without runs ends where it starts.
double rightEnd(const BlockLine& line) {
    return line.content.runs.empty() ? line.x : line.content.runs.back().x + line.content.runs.back().width;
}

// Asks the font's character map directly, without shaping, so tests can tell which character a
// shaped glyph stands for. It returns 0 when the font lacks the character.
unsigned nominalGlyph(const FontFile& f, char32_t c) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(hbFont(f), c, &g);
    return g;
}

class TextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder must be set before faces are registered; a registry that does not know its
        // folder reads no font.
        FaceRegistry::global().setFontDirectory(fontDir);
        FaceRegistry::global().registerFaces(allFaces);
    }

    std::unique_ptr<TextBlock> make(std::shared_ptr<TextBlockDef> def) {
        return std::make_unique<TextBlock>(stage, std::move(def));
    }

    const Face& face(std::string_view family, Weight w = Weight::Bold) {
        const Face* f = FaceRegistry::global().find(family, w);
        EXPECT_NE(f, nullptr) << family;
        return *f;
    }

    // The stage is built from the library and the services, so both must be declared before it:
    // members are made in this order and destroyed in reverse.
    stage::Library library;
    stage::Services services;
    stage::Stage stage{library, services, 800, 600};
};

TEST_F(TextTest, EveryFaceOfTheTableLoads) {
    for (const auto& key : allFaces) {
        // "ALW Cool Hashimy. regular" splits at its last blank into the family "ALW Cool Hashimy."
        // and a weight that is not "bold", and so Normal.
        const auto space = key.rfind(' ');
        const Weight w = key.substr(space + 1) == "bold" ? Weight::Bold : Weight::Normal;
        const Face* f = FaceRegistry::global().find(key.substr(0, space), w);
        ASSERT_NE(f, nullptr) << key;
        EXPECT_GT(f->ascent(20), 0) << key;
        EXPECT_GT(f->descent(20), 0) << key;
    }
    // One file serves both faces that name it.
    EXPECT_EQ(face("ALW Cool Hashimy.", Weight::Normal).files().front(),
              face("Simplified Arabic", Weight::Normal).files().front());
    // The Latin face falls back to its Arabic file, but keeps its own metrics.
    const Face& arial = face("Arial");
    // The order of the files matters: the face's own file comes first and the fallback second. The
    // letter ain has to be found in the second, while the ascent still comes from the first.
    ASSERT_EQ(arial.files().size(), 2u);
    EXPECT_EQ(arial.fileFor(U'ع'), arial.files()[1]);
    EXPECT_EQ(arial.fileFor(U'A'), arial.files()[0]);
    EXPECT_DOUBLE_EQ(arial.ascent(18), arial.files()[0]->ascent(18));
    EXPECT_FALSE(face("Traditional Arabic").covers(U'\u4E00'));
}

// Logical text, face, and the characters as they must show, left to right.
struct OrderCase {
    const char* what;
    std::vector<Run> runs;
    std::u32string expected;
};

TEST_F(TextTest, LinesShowInVisualOrderInALeftToRightParagraph) {
    const auto num = fmt("ALW Cool Hashimy.", 33, Weight::Normal);
    auto comma = fmt("Simplified Arabic", 33, Weight::Normal);
    comma.lineHeightPercent = 109.6;
    // In a left-to-right paragraph, punctuation at either end stays on its side, while each
    // stretch of Arabic is reversed. Brackets between Arabic words belong to that stretch, so the
    // whole string is reversed. The expected strings hold characters and not shapes; mirrored
    // bracket glyphs have a test of their own.
    const std::vector<OrderCase> cases{
        {"leading full stop", {{". النقل والمواصلات", arabic()}}, U". " + reversed("النقل والمواصلات")},
        {"colon first", {{":العبارة الخطأ", arabic()}}, U":" + reversed("العبارة الخطأ")},
        {"colon, blank, tatweel",
         {{": اختـــر الإجابة الصحيحة", arabic()}},
         U": " + reversed("اختـــر الإجابة الصحيحة")},
        {"brackets round a letter", {{"(أ)", arabic()}}, U"(أ)"},
        {"full stop and bracket first",
         {{".(اضغط على الكتاب", arabic()}},
         U".(" + reversed("اضغط على الكتاب")},
        {"letter then number", {{" ص 179", fmt("AXtManal", 16, Weight::Normal)}}, U" 179 " + reversed("ص")},
        {"trailing blank", {{"الدرس الخامس ", arabic(40)}}, reversed("الدرس الخامس") + U" "},
        {"leading blank", {{" الكتاب المدرسى", fmt("Arial", 18)}}, U" " + reversed("الكتاب المدرسى")},
        {"bracket between words", {{"في (مصر) اليوم", arabic()}}, reversed("في (مصر) اليوم")},
        {"bracket pair closing the line", {{"كلمة (مصر)", arabic()}}, reversed("كلمة (مصر)")},
        {"nine blanks", {{"في         مصر", arabic()}}, reversed("في         مصر")},
        {"Latin then Arabic", {{"Velmarin جغرافيا", fmt("Arial", 18)}}, U"Velmarin " + reversed("جغرافيا")},
        {"decimal number in two faces", {{"1", num}, {",", comma}, {"5  ", num}}, U"1,5  "},
    };
    for (const auto& c : cases) {
        auto b = make(block({para(c.runs)}));
        // A block whose face is not available has no layout, so this stops the test before the
        // pointer is used.
        ASSERT_NE(b->layout(), nullptr) << c.what;
        ASSERT_EQ(b->layout()->lines.size(), 1u) << c.what;
        EXPECT_EQ(visual(b->layout()->lines[0], paragraphText(b->paragraphs()[0])), c.expected) << c.what;
    }
}

// Latin names inside an Arabic sentence read in order only at a right-to-left level;
// the full stop stored first still ends the line at its left.
TEST_F(TextTest, RightToLeftParagraphKeepsLatinWordsInReadingOrder) {
    // Latin words get an even level inside the right-to-left sentence, so their letters keep their
    // order while the words run from right to left. A line of punctuation alone is expected in its
    // stored order, even with this direction.
    const std::vector<OrderCase> cases{
        {"credit line",
         {{".تم إعداد البرنامج بواسطة Kelvaran بديوان Velmarin", fmt("Simplified Arabic", 22)}},
         U".Velmarin " + reversed("بديوان") + U" Kelvaran " + reversed("تم إعداد البرنامج بواسطة")},
        {"Latin then Arabic", {{"Velmarin جغرافيا", fmt("Arial", 18)}}, reversed("جغرافيا") + U" Velmarin"},
        {"punctuation only", {{". :", fmt("Arial", 18)}}, U". :"},
    };
    for (const auto& c : cases) {
        Paragraph p = para(c.runs);
        // The same stored string "Velmarin جغرافيا" is used in the left-to-right test above; only
        // this setting puts the Latin word on the right here.
        p.direction = Direction::RightToLeft;
        auto b = make(block({p}, 700));
        ASSERT_NE(b->layout(), nullptr) << c.what;
        ASSERT_EQ(b->layout()->lines.size(), 1u) << c.what;
        EXPECT_EQ(visual(b->layout()->lines[0], paragraphText(b->paragraphs()[0])), c.expected) << c.what;
    }
}

// Tracking moves glyphs apart or together between them, never after the last, and
// leaves the text and the glyphs themselves alone.
TEST_F(TextTest, TrackingChangesOnlyTheRoomBetweenGlyphs) {
    auto b = make(block({para({{".....", fmt("Arial", 25)}})}, 200, 31, BlockType::Area));
    // shown() returns values and not references into the layout, so this list and the width below
    // still hold the old state after setTracking.
    const auto before = shown(b->layout()->lines.at(0));
    const double width = b->layout()->lines.at(0).content.width;
    b->setTracking(-1.5);
    const auto after = shown(b->layout()->lines.at(0));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(b->text(), ".....");
    // Five full stops have four spaces between them, so the line shrinks by 4 * 1.5 = 6. A fifth
    // step would mean that tracking was also added after the last glyph.
    EXPECT_NEAR(b->layout()->lines.at(0).content.width, width - 4 * 1.5, 1e-9);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        // Positions are taken from the first glyph, since alignment may move the whole line. Glyph
        // 1 comes 1.5 nearer and glyph 4 comes 6 nearer.
        EXPECT_NEAR(after[i].x - after[0].x, (before[i].x - before[0].x) - 1.5 * double(i), 1e-9);
    }
}

TEST_F(TextTest, EndAlignedLineKeepsPunctuationLeftAndWordsFlushRight) {
    auto b = make(block({para({{". النقل والمواصلات", arabic()}})}, 300));
    const BlockLine& line = b->layout()->lines.at(0);
    const auto glyphs = shown(line);
    const auto leftmost = std::min_element(glyphs.begin(), glyphs.end(),
                                           [](const auto& a, const auto& b) { return a.x < b.x; });
    EXPECT_EQ(leftmost->cluster, 0u);  // the full stop
    // The box keeps a margin of 2 on each side of the text, so with its right edge at 300 the line
    // ends at 298.
    EXPECT_NEAR(rightEnd(line), b->box().x1 - 2, 1e-9);
    EXPECT_NEAR(b->box().x1, 300, 1e-9);
    // Right to left: the first word stands right of the second.
    EXPECT_GT(leftOf(line, 2), leftOf(line, 8));
}

TEST_F(TextTest, BracketsMirrorOnlyInsideRightToLeftRuns) {
    {
        auto b = make(block({para({{"(أ)", arabic()}})}));
        const BlockLine& line = b->layout()->lines.at(0);
        const auto g = shown(line);
        ASSERT_GE(g.size(), 3u);  // the letter may come as a base and a hamza mark
        EXPECT_EQ(g.front().cluster, 0u);
        EXPECT_EQ(g.back().cluster, 2u);
        // The brackets at the ends stand outside the Arabic letter's run at the left-to-right
        // level, so each keeps the glyph of its own character.
        EXPECT_EQ(g.front().id, nominalGlyph(*g.front().font, U'('));
        EXPECT_EQ(g.back().id, nominalGlyph(*g.back().font, U')'));
    }
    {
        // The bracket after the full stop faces the words on its right.
        auto b = make(block({para({{".(اضغط على الكتاب", arabic()}})}));
        const auto g = shown(b->layout()->lines.at(0));
        EXPECT_EQ(g[0].cluster, 0u);
        EXPECT_EQ(g[1].cluster, 1u);
        // The stored '(' follows the full stop at the left-to-right level. It is drawn unmirrored
        // and opens toward the words on its right.
        EXPECT_EQ(g[1].id, nominalGlyph(*g[1].font, U'('));
        EXPECT_LT(g[0].x, g[1].x);
    }
    {
        // Between Arabic words the pair is part of the right-to-left run and mirrors.
        const std::string s = "في (مصر) اليوم";
        auto b = make(block({para({{s, arabic()}})}));
        const std::u32string logical = u32(s);
        const auto open = std::uint32_t(logical.find(U'('));
        int brackets = 0;
        for (const auto& g : shown(b->layout()->lines.at(0))) {
            if (g.cluster != open) continue;
            // At an odd level the stored opening bracket is drawn with the glyph of the closing
            // one, as the reader meets it from the right.
            EXPECT_EQ(g.id, nominalGlyph(*g.font, U')'));
            ++brackets;
        }
        // The loop skips other clusters, so without this count the test would pass even if no
        // glyph of the bracket were found.
        EXPECT_EQ(brackets, 1);
    }
}

TEST_F(TextTest, BlanksAreNeverCollapsedOrTrimmed) {
    const std::string nine = "في         مصر";
    auto b = make(block({para({{nine, arabic()}})}));
    const FontFile& file = *face("Traditional Arabic").files().front();
    hb_position_t spaceUnits = hb_font_get_glyph_h_advance(hbFont(file), nominalGlyph(file, U' '));
    // Advances come in font units, so they are multiplied by the size and divided by the units per
    // em. In a font of 1000 units, a blank of 250 would be 7 wide at size 28.
    const double space = spaceUnits * 28 / file.unitsPerEm();
    int blanks = 0;
    double width = 0;
    for (const auto& g : shown(b->layout()->lines.at(0)))
        if (g.id == nominalGlyph(file, U' ')) {
            ++blanks;
            width += g.advance;
        }
    // Blanks are counted by glyph and not by cluster, which shows that each of the nine is drawn,
    // not merely kept in the text.
    EXPECT_EQ(blanks, 9);
    EXPECT_NEAR(width, 9 * space, 1e-9);

    // A trailing blank takes its width at the right end of an end-aligned line.
    auto t = make(block({para({{"الدرس الخامس ", arabic(40)}})}, 190));
    const BlockLine& line = t->layout()->lines.at(0);
    EXPECT_NEAR(rightEnd(line), t->box().x1 - 2, 1e-9);
    // A trailing blank falls back to the paragraph's left-to-right level, so it forms the end of
    // the last run at the right of the Arabic. Its cluster is 12, the last index of 13 characters.
    const auto& last = line.content.runs.back();
    EXPECT_EQ(last.clusters.back(), u32("الدرس الخامس ").size() - 1);
    EXPECT_NEAR(last.advances.back(), 40 * spaceUnits / file.unitsPerEm(), 1e-9);
}

TEST_F(TextTest, GapsAreTheBlankRunsWhereTheyAreShown) {
    // Two number gaps in one right-to-left sentence, and a lone blank that is no gap.
    const std::string line = "افتتح أول خط سنة         وسار القطار سنة         م";
    auto b = make(block({para({{line, arabic(27)}})}, 607, 45));
    // The second argument is the fewest blanks that make a gap, so the single blanks between words
    // do not count.
    const auto found = gaps(*b, 2);
    ASSERT_EQ(found.size(), 2u);
    const FontFile& file = *face("Traditional Arabic").files().front();
    const double space =
        hb_font_get_glyph_h_advance(hbFont(file), nominalGlyph(file, U' ')) * 27.0 / file.unitsPerEm();
    const BlockLine& shownLine = b->layout()->lines.at(0);
    for (const Gap& g : found) {
        // The end is exclusive: a gap from index b to b + 9 holds nine blanks.
        EXPECT_EQ(g.end - g.begin, 9u);
        EXPECT_NEAR(g.rect.width(), 9 * space, 1e-6);
        // The gap sits between the words on either side of it, as read right to left.
        EXPECT_NEAR(g.rect.x1, leftOf(shownLine, std::uint32_t(g.begin - 1)), 1e-6);
        EXPECT_LT(g.rect.y0, shownLine.baseline);
        EXPECT_GT(g.rect.y1, shownLine.baseline);
    }
    // Read right to left, the first gap stored is the right one.
    EXPECT_GT(found[0].rect.x0, found[1].rect.x1);
    // The longest run of blanks is nine, so a minimum of ten finds none. A range past the end of
    // the text, 500 to 600, has no rectangle.
    EXPECT_TRUE(gaps(*b, 10).empty());
    EXPECT_FALSE(rangeRect(*b->layout(), 0, 500, 600));

    // A numeral put into the second gap stands centred in it, on the sentence's baseline.
    auto numeral =
        make(block({para({{"١٨٥٤", fmt("ALW Cool Hashimy.", 27, Weight::Normal)}}, Align::Center)}, 60));
    // Gap numbers start at 0, so 1 is the second gap. Further down, 2 is past the last one and
    // must be refused.
    ASSERT_TRUE(centreOnGap(*numeral, *b, 1));
    // The numeral's box is in its own coordinates. Its local matrix brings it into the space in
    // which the sentence's gap is given, as the sentence itself has not been moved.
    const stage::Rect placed = numeral->localMatrix().apply(numeral->box());
    EXPECT_NEAR(placed.centre().x, found[1].rect.centre().x, 1e-6);
    // The baseline is compared apart from the centre, because centring the two boxes vertically
    // would not put the digits on the sentence's line.
    EXPECT_NEAR(numeral->transform().y + numeral->layout()->lines.at(0).baseline, shownLine.baseline, 1e-6);
    EXPECT_FALSE(centreOnGap(*numeral, *b, 2));
}

TEST_F(TextTest, DecimalNumberIsOneLeftToRightNumberInTwoFaces) {
    const auto num = fmt("ALW Cool Hashimy.", 33, Weight::Normal);
    auto comma = fmt("Simplified Arabic", 33, Weight::Normal);
    comma.lineHeightPercent = 109.6;
    auto b = make(block({para({{"1", num}, {",", comma}, {"5  ", num}}, Align::End)}, 60));
    const BlockLine& line = b->layout()->lines.at(0);
    // One run per stored format is expected. Level 0 and a rising run number show that the faces
    // do not split the number into pieces that are ordered on their own.
    ASSERT_EQ(line.content.runs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(line.content.runs[i].run, i);
        EXPECT_EQ(line.content.runs[i].level, 0);
    }
    // Clusters 0, 1 and 2 are the "1", the comma and the "5"; their left edges must rise in that
    // order.
    EXPECT_LT(leftOf(line, 0), leftOf(line, 1));
    EXPECT_LT(leftOf(line, 1), leftOf(line, 2));
    // The runs abut: one number, no gap between the faces.
    EXPECT_NEAR(line.content.runs[1].x, line.content.runs[0].x + line.content.runs[0].width, 1e-9);
}

TEST_F(TextTest, DigitsTakeArabicIndicShapesInAnArabicContextOnly) {
    const auto num = fmt("ALW Cool Hashimy.", 33, Weight::Normal);
    auto comma = fmt("Simplified Arabic", 33, Weight::Normal);
    struct Case {
        const char* what;
        std::vector<text::Run> runs;
        std::string arabicDigits;  // per stored digit, in storage order: 'a' Arabic-Indic, 'l' Latin
    };
    // The cases separate two rules. Where letters stand before a digit, the nearest decides: "Page
    // 3 ص 4" gives Latin, then Arabic-Indic. Without any letters the face matters: "1869" changes
    // in an Arabic face, "42" in a Latin one does not.
    const std::vector<Case> cases{
        {"page title", {{" ص 179", fmt("AXtManal", 16, Weight::Normal)}}, "aaa"},
        {"figure after a word", {{".قرابة 15 يومًا", arabic()}}, "aa"},
        {"number option, no letters", {{"1869", num}}, "aaaa"},
        {"decimal option in three runs", {{"1", num}, {",", comma}, {"5  ", num}}, "aa"},
        {"Latin words in an Arabic face", {{"www2.example 7", fmt("Simplified Arabic", 20)}}, "ll"},
        {"number before a Latin word", {{"2 Velmarin", fmt("Arial", 18)}}, "l"},
        {"number alone in a Latin face", {{"42", fmt("Arial", 18)}}, "ll"},
        {"each digit by the letter before it", {{"Page 3 ص 4", fmt("Arial", 18)}}, "la"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = make(block({para(c.runs)}, 400));
        const std::u32string stored = paragraphText(b->paragraphs()[0]);
        std::string got;
        for (const auto& g : shown(b->layout()->lines.at(0))) {
            const char32_t ch = stored.at(g.cluster);
            if (ch < U'0' || ch > U'9') continue;
            // Both candidate glyphs come from the font that drew this one. The Arabic-Indic digits
            // start at U+0660, so '7' becomes U+0667.
            const unsigned latin = nominalGlyph(*g.font, ch),
                           indic = nominalGlyph(*g.font, ch - U'0' + 0x660);
            // If the font gave both digits the same glyph, or had neither, the check below could
            // not tell them apart.
            ASSERT_NE(latin, indic);
            // A glyph that is neither form adds '?', which fails the comparison and shows in the
            // message which digit went wrong.
            got += g.id == indic ? 'a' : g.id == latin ? 'l' : '?';
        }
        // Glyphs run in visual order; the digits of these lines read left to right.
        EXPECT_EQ(got, c.arabicDigits);
        std::string text;
        for (const text::Run& r : c.runs) text += r.text;
        // The digit shapes are chosen for display alone; the text read back from the block still
        // holds the digits as stored.
        EXPECT_EQ(b->text(), text) << "the stored string is kept";
    }
    // Between Arabic-Indic digits the decimal comma is the Arabic decimal separator;
    // a comma between Latin digits, or between words, stays a comma.
    for (const auto& [runs, separator] :
         {std::pair{std::vector<text::Run>{{"1", num}, {",", comma}, {"5", num}}, char32_t(0x066B)},
          std::pair{std::vector<text::Run>{{"1,5", fmt("Arial", 20)}}, U','},
          std::pair{std::vector<text::Run>{{"1، 5", arabic()}}, U'\u060C'}}) {
        auto decimal = make(block({para(runs)}, 80));
        const std::u32string stored = paragraphText(decimal->paragraphs()[0]);
        // The stored mark is an ASCII comma, or else the Arabic comma U+060C. The loop below finds
        // its glyph by cluster, whatever shape was chosen.
        const char32_t mark = stored.find(U',') != std::u32string::npos ? U',' : U'\u060C';
        for (const auto& g : shown(decimal->layout()->lines.at(0))) {
            // For 1,5 in the Arabic faces the glyph must be that of U+066B although a comma is
            // stored. In Arial, and after the Arabic comma with a blank, the glyph of the stored
            // mark is kept.
            if (stored.at(g.cluster) == mark) {
                EXPECT_EQ(g.id, nominalGlyph(*g.font, separator)) << runs[0].text;
            }
        }
    }
}

TEST_F(TextTest, TatweelIsDrawnAsAStroke) {
    const std::string s = "الوحـدة الخامسة";
    RunFormat f = arabic(40);
    f.ligatures = Ligatures::Exotic;
    auto b = make(block({para({{s, f}})}));
    // The tatweel stands at index 4 of the stored text, and its glyph is looked up by that
    // cluster.
    const auto at = std::uint32_t(u32(s).find(U'\u0640'));
    int strokes = 0;
    // Glyph 0 is the missing-glyph box and a zero advance leaves no visible stroke, so neither
    // counts.
    for (const auto& g : shown(b->layout()->lines.at(0)))
        if (g.cluster == at && g.id != 0 && g.advance > 0) ++strokes;
    EXPECT_EQ(strokes, 1);
    EXPECT_EQ(b->text(), s);
}

TEST_F(TextTest, KerningPairsApplyOnlyWhenAuto) {
    RunFormat off = fmt("Arial", 25);
    RunFormat on = off;
    on.kerning = Kerning::Auto;
    auto plain = make(block({para({{"AVAV", off}})}));
    auto kerned = make(block({para({{"AVAV", on}})}));
    // Both pairs in "AVAV", AV and VA, are commonly kerned closer. At size 25 the kerned line must
    // be more than 1 narrower, which rules out a mere rounding difference.
    EXPECT_LT(kerned->layout()->lines[0].content.width, plain->layout()->lines[0].content.width - 1);
}

TEST_F(TextTest, LatinAndArabicOfOneRunDrawWithTheirOwnFiles) {
    auto b = make(block({para({{"Velmarin جغرافيا", fmt("Arial", 18)}})}));
    RecordingCanvas canvas;
    b->draw(canvas);
    // One stored run becomes two drawn runs, since Arial's own file lacks the Arabic letters and
    // its fallback file draws them.
    ASSERT_EQ(canvas.runs.size(), 2u);
    const Face& arial = face("Arial");
    EXPECT_EQ(canvas.runs[0].font, arial.files()[0]);
    EXPECT_EQ(canvas.runs[1].font, arial.files()[1]);
    EXPECT_EQ(canvas.otherCalls, 0);
    for (const auto& r : canvas.runs) EXPECT_EQ(r.size, 18);
}

TEST_F(TextTest, LinesStackByAscentLineHeightAndSpaceBefore) {
    const Face& f = face("Traditional Arabic");
    std::vector<Paragraph> four;
    for (const char* s : {"الأولى", "الثانية", "الثالثة", "الرابعة"})
        four.push_back(para({{s, arabic(28)}}, Align::End, 6));
    auto tall = make(block(four));
    auto one = make(block({four[0]}));
    // Each further paragraph adds its line height and the space before it: 28 * 1.37272727 + 6 is
    // about 44.436, so three add about 133.309.
    EXPECT_NEAR(tall->box().height() - one->box().height(), 3 * (28 * 1.37272727 + 6), 1e-4);
    // A single line takes only its ascent and descent and the margin of 2 above and below. Neither
    // the line height nor the space before counts for the first line.
    EXPECT_NEAR(one->box().height(), 2 + f.ascent(28) + f.descent(28) + 2, 1e-9);
    const auto& lines = tall->layout()->lines;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NEAR(lines[0].baseline, 2 + f.ascent(28), 1e-9);
    EXPECT_NEAR(lines[1].baseline - lines[0].baseline, 28 * 1.37272727 + 6, 1e-4);

    // No space above a block's first paragraph.
    auto spaced = make(block({para({{"الأولى", arabic(28)}}, Align::End, 12)}));
    EXPECT_NEAR(spaced->layout()->lines[0].baseline, 2 + f.ascent(28), 1e-9);

    // The largest run on a line sets its ascent and its line height.
    auto mixed =
        make(block({para({{"صغير", arabic(20)}}), para({{"صغير ", arabic(20)}, {"كبير", arabic(40)}})}));
    const auto& m = mixed->layout()->lines;
    // The second line holds runs of 20 and 40, and the larger sets the step: 40 * 1.37272727 is
    // about 54.909.
    EXPECT_NEAR(m[1].baseline - m[0].baseline, 40 * 1.37272727, 1e-4);
    EXPECT_NEAR(m[1].content.ascent, f.ascent(40), 1e-9);
}

TEST_F(TextTest, PointBoxFitsTheTextAndKeepsItsAnchor) {
    struct Case {
        Align align;
        double anchor;  // the stored box's x that stays
    };
    // The stored box is 200 wide. Fitting it to the text must keep the right edge at 200, the
    // centre at 100 or the left edge at 0, as the alignment asks.
    for (const Case c : {Case{Align::End, 200}, Case{Align::Center, 100}, Case{Align::Start, 0}}) {
        auto b = make(block({para({{"جغرافيا", fmt("Simplified Arabic", 20)}}, c.align),
                             para({{"الصف الأول الثانوى", fmt("Simplified Arabic", 20)}}, c.align)},
                            200, 80));
        const auto& lines = b->layout()->lines;
        const double widest = std::max(lines[0].content.width, lines[1].content.width);
        const stage::Rect box = b->box();
        // The fitted box is as wide as the longest line plus a margin of 2 on each side.
        EXPECT_NEAR(box.width(), widest + 4, 1e-9);
        EXPECT_NEAR(box.y0, 0, 1e-9);
        const double kept = c.align == Align::End      ? box.x1
                            : c.align == Align::Center ? box.centre().x
                                                       : box.x0;
        EXPECT_NEAR(kept, c.anchor, 1e-9);
        EXPECT_EQ(b->contentBounds(), box);
        for (const auto& l : lines) {
            // The shorter line also has to lie within the margins, wherever the alignment puts it.
            EXPECT_GE(l.x, box.x0 + 2 - 1e-9);
            EXPECT_LE(l.x + l.content.width, box.x1 - 2 + 1e-9);
        }
    }
    // An area block keeps its box and places its lines inside it.
    auto area = make(
        block({para({{"جغرافيا", fmt("Simplified Arabic", 20)}}, Align::Center)}, 144, 42, BlockType::Area));
    EXPECT_EQ(area->box(), (stage::Rect{0, 0, 144, 42}));
    const BlockLine& l = area->layout()->lines[0];
    // The centre of the line falls on half the stored width, 144 / 2 = 72, because this type of
    // block does not shrink to its text.
    EXPECT_NEAR(l.x + l.content.width / 2, 72, 1e-9);
}

TEST_F(TextTest, StartAlignmentIndentsTheFirstLine) {
    Paragraph p = para({{"www.example.org", fmt("Simplified Arabic", 18)}}, Align::Start);
    p.textIndent = 10;
    auto b = make(block({p, para({{"mail", fmt("Simplified Arabic", 18)}}, Align::Start)}));
    // The first line starts at the margin of 2 plus the indent of 10. The second paragraph has no
    // indent and starts at 2.
    EXPECT_NEAR(b->layout()->lines[0].x, 12, 1e-9);
    EXPECT_NEAR(b->layout()->lines[1].x, 2, 1e-9);
    // The indent is part of the fitted width. Without it the indented line would stick out of the
    // box by 10.
    EXPECT_NEAR(b->box().width(), b->layout()->lines[0].content.width + 10 + 4, 1e-9);
}

TEST_F(TextTest, MiddleAlignmentCentresTheLinesInTheBox) {
    auto def =
        block({para({{"أحسنت", fmt("Simplified Arabic", 22)}}, Align::Center)}, 144, 120, BlockType::Area);
    def->verticalAlign = VerticalAlign::Middle;
    auto b = make(def);
    const BlockLine& l = b->layout()->lines[0];
    const double top = l.baseline - l.content.ascent, bottom = l.baseline + l.content.descent;
    // The room inside the margins is 120 - 4 = 116 high, so its middle lies at 2 + 58 = 60. The
    // line's middle is taken from ascent to descent, not from its line height.
    EXPECT_NEAR((top + bottom) / 2, 2 + (120 - 4) / 2.0, 1e-9);
}

TEST_F(TextTest, ToFitWrapsAtBlanksWithinTheInnerWidthAndExplicitNeverWraps) {
    const std::string s = "تكبير الصورة إلى أقصى حد ممكن";
    const std::u32string logical = u32(s);
    // The width of 90 leaves 86 inside the margins, too little for the whole sentence at size 20.
    auto def = block({para({{s, arabic(20)}}, Align::End)}, 90, 200, BlockType::Area);
    def->lineBreak = LineBreak::ToFit;
    auto wrapped = make(def);
    const auto& lines = wrapped->layout()->lines;
    ASSERT_GT(lines.size(), 1u);
    std::size_t next = 0;
    for (const auto& l : lines) {
        // Each line must start where the one before ended. With the check after the loop that the
        // last end is the text's length, this proves that the lines cover the text exactly once.
        EXPECT_EQ(l.content.start, next);  // nothing lost, nothing repeated
        next = l.content.end;
        EXPECT_LE(l.content.measure(), 90 - 4 + 1e-9);
        // The blank of a wrap goes back to the paragraph's level and hangs past the right edge.
        EXPECT_NEAR(l.x + l.content.measure(), 90 - 2, 1e-9);
        std::u32string words = logical.substr(l.content.start, l.content.end - l.content.start);
        const bool wrapsHere = l.content.end < logical.size();
        if (wrapsHere) {
            // The blank at which a line wraps stays with that line; it is taken off here so that
            // the words can be reversed alone.
            ASSERT_EQ(words.back(), U' ');
            words.pop_back();
        }
        std::reverse(words.begin(), words.end());
        // The words are expected in reverse with the blank after them, at the right, because a
        // trailing blank goes back to the paragraph's left-to-right level.
        EXPECT_EQ(visual(l, logical), words + (wrapsHere ? U" " : U""));
    }
    EXPECT_EQ(next, logical.size());
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i].baseline, lines[i - 1].baseline);

    def->lineBreak = LineBreak::Explicit;
    // The definition changed above is used for a new block; the same text in the same width now
    // has to stay on one line.
    EXPECT_EQ(make(def)->layout()->lines.size(), 1u);
}

TEST_F(TextTest, SetTextReplacesTheContentInTheStoredFormats) {
    RunFormat f = fmt("Simplified Arabic", 22);
    f.color = {0x99, 0, 0, 255};
    f.kerning = Kerning::Auto;
    auto b = make(block({para({{"", f}}, Align::Center)}, 144, 42, BlockType::Area));
    EXPECT_EQ(b->text(), "");
    ASSERT_NE(b->layout(), nullptr);  // the empty run still gives a line its metrics
    EXPECT_EQ(b->layout()->lines.size(), 1u);

    (void)stage.takeDirty();
    // The takeDirty call before this cleared the mark left by building the block, so the check
    // below sees only what setText caused.
    b->setText("حاول مرة اخرى");
    EXPECT_TRUE(stage.takeDirty());
    EXPECT_EQ(b->text(), "حاول مرة اخرى");
    ASSERT_EQ(b->paragraphs().size(), 1u);
    EXPECT_EQ(b->paragraphs()[0].align, Align::Center);
    // The new text takes the format of the run it replaces, even though that run was empty.
    EXPECT_EQ(b->paragraphs()[0].runs[0].format.kerning, Kerning::Auto);

    RecordingCanvas first;
    b->draw(first);
    ASSERT_EQ(first.runs.size(), 1u);
    EXPECT_EQ(first.runs[0].color, f.color);
    EXPECT_EQ(first.runs[0].size, 22);
    const BlockLine& l = b->layout()->lines[0];
    EXPECT_NEAR(l.x + l.content.width / 2, 72, 1e-9);
    EXPECT_EQ(b->box(), (stage::Rect{0, 0, 144, 42}));

    b->setText("أحسنت");
    EXPECT_EQ(b->text(), "أحسنت");
    RecordingCanvas second;
    b->draw(second);
    ASSERT_EQ(second.runs.size(), 1u);
    // The first canvas holds copies of its glyphs, so the older and longer text can still be
    // compared after the block has changed.
    EXPECT_LT(second.runs[0].glyphs.size(), first.runs[0].glyphs.size());
}

TEST_F(TextTest, TextJoinsParagraphsAndTheBlockIsATextNode) {
    auto b = make(block({para({{"أ", arabic()}, {"ب", arabic()}}), para({{"ج", arabic()}})}));
    // Runs of one paragraph join with nothing between them; paragraphs are separated by a line
    // feed.
    EXPECT_EQ(b->text(), "أب\nج");
    EXPECT_STREQ(b->kindName(), "text");
    EXPECT_EQ(b->className(), "TextBlock");
    b->setAlpha(0.5);
    EXPECT_EQ(b->alpha(), 0.5);
}

// A registry of its own, so that the program's one stays as the other tests left it.
class MissingFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the tests of this fixture in separate folders. The seed can repeat
        // from one run to the next, so leftovers are deleted before the folder is made.
        dir = std::filesystem::temp_directory_path() /
              ("text_test_fonts_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The receiver is set before any face is registered, so that messages about missing files
        // reach it.
        registry.setDiagnostics(&diagnostics);
        registry.setFontDirectory(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    struct Messages : stage::Diagnostics {
        std::vector<std::string> lines;
        // The view may not outlast the call, so the message is stored as a string of its own.
        void report(std::string_view line) override { lines.emplace_back(line); }
    };
    FaceRegistry registry;
    Messages diagnostics;
    // This refers to a member of diagnostics and must be declared after it.
    std::vector<std::string>& messages = diagnostics.lines;
    stage::Library library;
    stage::Services services;
    stage::Stage stage{library, services, 800, 600};
};

TEST_F(MissingFontTest, MissingFileIsNamedOnceAndTheBlockDrawsNothing) {
    const std::vector<std::string> faces{"Arial bold"};
    // The face needs two files. Copying only the Latin one leaves its Arabic fallback,
    // Amiri-Bold.ttf, as the file to be reported.
    std::filesystem::copy_file(fontDir / "LiberationSans-Bold.ttf", dir / "LiberationSans-Bold.ttf");
    registry.registerFaces(faces);
    // The second registration meets the same missing file and must not report it again, so one
    // message is expected.
    registry.registerFaces(faces);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Amiri-Bold.ttf"), std::string::npos) << messages[0];
    // A face with one of its files missing is not offered at all, not even for the letters that
    // the present file covers.
    EXPECT_EQ(registry.find("Arial", Weight::Bold), nullptr);

    // The block is given this test's registry. In the global one the face is complete, and the
    // text would be drawn.
    TextBlock b(stage, block({para({{"Velmarin", fmt("Arial", 18)}}, Align::Center)}, 125.95, 20.35),
                registry);
    RecordingCanvas canvas;
    b.draw(canvas);
    EXPECT_TRUE(canvas.runs.empty());
    EXPECT_EQ(b.layout(), nullptr);
    // Without a layout there is nothing to fit to, so the block answers with its stored size.
    EXPECT_EQ(b.box(), (stage::Rect{0, 0, 125.95, 20.35}));

    // Registered later, the face serves the same block at its next need.
    registry.setFontDirectory(fontDir);
    registry.registerFaces(faces);
    // The block must look for its face again and not remember the earlier failure; nobody tells it
    // that the registry has changed.
    ASSERT_NE(b.layout(), nullptr);
    b.draw(canvas);
    EXPECT_EQ(canvas.runs.size(), 1u);
}

// The working folder is not the lesson's: a registry never told its folder reads nothing,
// even where the working folder holds a font of the same name.
TEST_F(MissingFontTest, WithoutItsFolderNoFontIsReadFromTheWorkingFolder) {
    const auto was = std::filesystem::current_path();
    // This folder does hold the wanted font, so a registry that fell back to relative paths would
    // find it and the test would fail.
    std::filesystem::current_path(fontDir);
    FaceRegistry unset;
    unset.setDiagnostics(&diagnostics);
    const std::vector<std::string> faces{"Arial bold"};
    unset.registerFaces(faces);
    unset.registerFaces(faces);
    // The working folder is set back before the first check, because a failed ASSERT leaves the
    // function at once and later tests would run in the wrong folder.
    std::filesystem::current_path(was);
    EXPECT_EQ(unset.find("Arial", Weight::Bold), nullptr);
    // The face has two files and each is reported once, although the face was registered twice.
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0],
              "font file LiberationSans-Bold.ttf not looked for: the lesson's font folder is not known");
    EXPECT_NE(messages[1].find("Amiri-Bold.ttf"), std::string::npos) << messages[1];
}

TEST_F(MissingFontTest, CorruptFileAndUnknownFaceAreReported) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registry reads the file.
    std::ofstream(dir / "Harmattan-Bold.ttf") << "not a font";
    const std::vector<std::string> faces{"Simplified Arabic bold", "Comic bold"};
    registry.registerFaces(faces);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Harmattan-Bold.ttf"), std::string::npos) << messages[0];
    // "Comic bold" is not a face the registry knows, so the message names the key and not a file.
    EXPECT_NE(messages[1].find("Comic bold"), std::string::npos) << messages[1];
    EXPECT_EQ(registry.find("Simplified Arabic", Weight::Bold), nullptr);
}

// Every reader of UTF-8 (layout, definitions, the dump) goes through one decoder: well-formed
// text as it is, and one U+FFFD for each maximal subpart of what is not.
TEST(Utf8, WellFormedTextReadsAsItIsAndEachMaximalSubpartAsOneReplacement) {
    constexpr char32_t X = replacementCharacter;
    // Bytes that can start no valid sequence, such as C0 or F5, count one by one, and so do the
    // bytes after them. A valid start that is cut short counts once with its good bytes: F1 80 80,
    // E1 80 and C2 give three replacements. The last literal is split into pieces because a hex
    // escape would take a following b, c or d as a digit.
    const struct {
        std::string bytes;
        std::u32string code;
    } cases[] = {
        {"", U""},
        {"abc", U"abc"},
        {"\xD8\xA7\xD9\x84", U"\u0627\u0644"},
        {"\xDF\xBF\xE0\xA0\x80", U"\u07FF\u0800"},
        {"\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF"},
        {"\xC0\xAF", {X, X}},                     // overlong '/'
        {"\xC1\xBF", {X, X}},                     // overlong U+007F
        {"\xE0\x80\xAF", {X, X, X}},              // overlong, three bytes
        {"\xF0\x8F\xBF\xBF", {X, X, X, X}},       // overlong, four bytes
        {"a\xED\xA0\x80z", {'a', X, X, X, 'z'}},  // a surrogate
        {"\xF4\x90\x80\x80", {X, X, X, X}},       // past U+10FFFF
        {"\xF5\x80", {X, X}},
        {"\xE2\x82", {X}},  // cut short: one subpart
        {"\xE2\x82z", {X, 'z'}},
        {"\xF0\x9F\x98\xD8\xA7", {X, U'\u0627'}},
        {"\x80\xBF", {X, X}},  // stray continuation bytes
        {"\xFE\xFF", {X, X}},
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         {'a', X, X, X, 'b', X, 'c', X, X, 'd'}},
    };
    for (const auto& c : cases) {
        const std::string shown = ::testing::PrintToString(c.bytes);
        EXPECT_EQ(decodeUtf8(c.bytes), c.code) << shown;
        // The expected result tells whether the input was valid. This works because none of the
        // valid cases contains U+FFFD itself.
        const bool wellFormed = c.code.find(X) == std::u32string::npos;
        std::string fixed = c.bytes;
        // The function repairs the string in place and returns whether it was valid before, so a
        // damaged case must return false here.
        EXPECT_EQ(makeValidUtf8(fixed), wellFormed) << shown;
        // The repaired bytes must decode to the same characters as the damaged ones: a reader gets
        // the same text before and after the repair.
        EXPECT_EQ(decodeUtf8(fixed), c.code) << shown;
        if (wellFormed) {
            EXPECT_EQ(fixed, c.bytes) << shown;
        }
        // A second pass over the repaired string must find nothing left to change.
        EXPECT_TRUE(makeValidUtf8(fixed)) << shown;
    }
}

}  // namespace
