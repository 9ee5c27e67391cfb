// The summary section as a pupil meets it: eleven pages stepped with Next and
// Previous, headings kept across their two pages, numerals sitting in their gaps.

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LessonFixture.h"
#include "shell/Pager.h"
#include "stage/Button.h"
#include "stage/Clip.h"
#include "summary/Numerals.h"
#include "support/InkRoom.h"
#include "text/Gaps.h"

namespace {

// Each role stands in for a colour, so the page table can name what a block is and leave the
// colour to colourOf. Sizes can't be derived the same way, because one role occurs at two sizes
// (Item is 28 on page 3 and 27 on page 6), so every row states its own size.
enum class Role { Page, Section, Topic, Item, Body, LeadIn };

struct Expected {
    Role role;
    // Compared with the number of paragraphs in the block, not with the lines its layout produces.
    int lines;
    double size;
    // Checked within 15 percent either way: a width of 105 accepts 89.25 to 120.75. The size above
    // must match exactly.
    double width;
};

constexpr stage::Color green{0x00, 0x66, 0x00, 255}, blue{0x00, 0x66, 0x99, 255},
    purple{0x66, 0x00, 0x66, 255}, red{0x99, 0x00, 0x00, 255}, navy{0x00, 0x00, 0x66, 255};

// Only Page headings depend on the page number: green on 1, 6 and 7, blue on the other pages that
// have one (8 to 11). The number is ignored for every other role.
stage::Color colourOf(Role role, int page) {
    switch (role) {
        case Role::Page:
            return page == 1 || page == 6 || page == 7 ? green : blue;
        case Role::Section:
        case Role::Item:
            return blue;
        case Role::Topic:
            return purple;
        case Role::Body:
            return red;
        case Role::LeadIn:
            return navy;
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new Role is left out.
    return {};
}

// Every page's blocks in reading order, a heading shared by two pages on both.
const std::map<int, std::vector<Expected>>& pages() {
    using enum Role;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The map's ascending keys let the main test walk the section with Next alone, and a
    // row's position matters because rows are matched to blocks by index.
    static const std::map<int, std::vector<Expected>> p = {
        {1,
         {{Page, 1, 30, 301.05},
          {Section, 1, 28, 150.4},
          {Topic, 1, 28, 105},
          {Body, 3, 27, 625.05},
          {Topic, 1, 28, 143},
          {Body, 1, 27, 617.9},
          {Body, 1, 27, 607}}},
        {2,
         {{Section, 1, 28, 154.45},
          {Topic, 1, 28, 108},
          {Body, 1, 28, 573.05},
          {Body, 1, 28, 237},
          {Body, 1, 28, 591.05},
          {Body, 1, 28, 508.05}}},
        {3,
         {{Topic, 1, 28, 113},
          {Item, 1, 28, 103},
          {Body, 3, 27, 655},
          {Item, 1, 28, 129},
          {Body, 1, 27, 588.95},
          {Body, 1, 27, 222.55}}},
        {4,
         {{Topic, 1, 28, 113},
          {Item, 1, 28, 109},
          {Body, 1, 27, 637.5},
          {Body, 1, 27, 143},
          {Item, 1, 28, 110},
          {Body, 1, 27, 642.95},
          {Body, 1, 27, 225.95},
          {Item, 1, 28, 92},
          {Body, 1, 27, 205}}},
        {5, {{Section, 1, 28, 159.4}, {Body, 4, 28, 649.05}}},
        {6,
         {{Page, 1, 30, 203},
          {Item, 1, 27, 192},
          {Body, 1, 27, 556.95},
          {Body, 1, 27, 222},
          {Body, 1, 27, 319.95},
          {Body, 1, 27, 259.95},
          {Body, 1, 27, 421},
          {Body, 1, 27, 641},
          {Body, 1, 27, 374.95}}},
        {7, {{Page, 1, 30, 245.05}, {Body, 4, 28, 646.05}}},
        {8,
         {{Page, 1, 30, 345.1},
          {LeadIn, 1, 28, 622.1},
          {LeadIn, 1, 28, 266},
          {Body, 1, 28, 505.05},
          {Body, 1, 28, 436.1},
          {Body, 1, 28, 539}}},
        {9,
         {{Page, 1, 30, 345.1},
          {Body, 1, 28, 610.95},
          {Body, 1, 28, 158},
          {Body, 1, 28, 623.05},
          {Body, 1, 28, 529.45}}},
        {10,
         {{Page, 1, 30, 295.05},
          {Body, 2, 27, 624},
          {Body, 1, 27, 532},
          {Body, 1, 27, 292.95},
          {Body, 1, 27, 641.95},
          {Body, 1, 27, 557}}},
        {11,
         {{Page, 1, 30, 295.05},
          {Body, 1, 27, 626.95},
          {Body, 1, 27, 197},
          {Body, 1, 27, 618.95},
          {Body, 1, 27, 97},
          {Body, 1, 27, 594},
          {Body, 1, 27, 100},
          {Body, 1, 27, 438.95},
          {Body, 1, 27, 543.95}}},
    };
    return p;
}

// The blank count of each number gap, by page and block (from 1): paragraph, blanks.
const std::map<std::pair<int, int>, std::vector<std::pair<std::size_t, std::size_t>>>& gapsWanted() {
    // Pages and blocks count from 1 but paragraphs from 0. {{1, 7}, {{0, 9}, {0, 9}}} says that
    // the seventh block of page 1 has two gaps of nine blanks, both in its first paragraph. A
    // block with no entry here must have no gap at all, so a sentence that gains a gap needs a new
    // entry.
    static const std::map<std::pair<int, int>, std::vector<std::pair<std::size_t, std::size_t>>> g = {
        {{1, 4}, {{1, 5}}},
        {{1, 7}, {{0, 9}, {0, 9}}},
        {{3, 3}, {{2, 4}}},
    };
    return g;
}

// What each numeral says: the figures the textbook pages give for the same measure
// (main roads 2017/18, canal revenue FY 2022/23, Alexandria with Dekheila 2024).
const std::map<std::string, std::string> numeralValues = {
    {"roadKm", "٢٨"},                                                // thousand km of main roads
    {"yearBegun", "١٨٥١"}, {"yearTrain", "١٨٥٤"}, {"canalKm", "٩"},  // billion dollars a year from the canal
    {"tonnes", "٧٥"},                                                // million tonnes through Alexandria
};

bool isNumeral(const text::TextBlock& t) {
    for (const auto& n : summary::numerals())
        if (t.name() == n.numeral) return true;
    return false;
}

// Leaves out the numerals and the page counter, so that index i here lines up with row i of the
// page table. The pointers don't own their blocks: after a page step, fetch the list again, as
// blocks that belong to one page are destroyed with it.
std::vector<const text::TextBlock*> sentencesOf(const stage::Clip& pager) {
    std::vector<const text::TextBlock*> out;
    for (const auto* t : textsOf(pager))
        if (!isNumeral(*t) && t->name() != shell::counterName) out.push_back(t);
    return out;
}

// Covers the three digit ranges that could turn up in this text: ASCII 0-9, Arabic-Indic U+0660 to
// U+0669 and Extended Arabic-Indic U+06F0 to U+06F9.
bool hasDigit(const std::u32string& s) {
    for (char32_t c : s)
        if ((c >= U'0' && c <= U'9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9)) return true;
    return false;
}

// Counts the current run of U+0020 and keeps the highest count seen. "a  b c" gives 2 and an empty
// string gives 0; any other character, a no-break space included, ends the run.
std::size_t longestBlankRun(const std::u32string& s) {
    std::size_t best = 0, run = 0;
    for (char32_t c : s) {
        run = c == U' ' ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

class SummaryTest : public LessonTest {
protected:
    void SetUp() override {
        // Overriding SetUp hides the base version from the test runner, so it has to be called
        // here, before the first click.
        LessonTest::SetUp();
        enterSummary();
    }
    void enterSummary() {
        click("button_1");
        tick(2);
    }
    stage::Clip* pager() {
        // Looked up again on every call, so no pointer outlives the section when a test leaves it
        // and comes back. The result is null when nothing is found or when it isn't a Clip. The
        // const is cast away because tests call nextFrame and prevFrame on it.
        return const_cast<stage::Clip*>(dynamic_cast<const stage::Clip*>(find("summary")));
    }
    // Returns 0 when the section isn't on stage, which matches none of the pages 1 to 11, so a
    // comparison fails instead of dereferencing null.
    int page() {
        auto* p = pager();
        return p ? p->currentFrame() : 0;
    }
    void next() { click("summary/button_22"); }
    void previous() { click("summary/button_23"); }
    // Goes through the real buttons one page at a time, so every page in between is visited too.
    // The target must lie from 1 to 11, because the loops end only when that page is reached.
    void goTo(int target) {
        while (page() < target) next();
        while (page() > target) previous();
    }
};

}  // namespace

TEST_F(SummaryTest, EveryPageHasItsBlocksWithTheirRolesSizesColoursAndWidths) {
    ASSERT_NE(pager(), nullptr);
    for (const auto& [number, expected] : pages()) {
        goTo(number);
        ASSERT_EQ(page(), number);
        const auto blocks = sentencesOf(*pager());
        // Has to stop the test on a mismatch, since the loop below indexes expected by block
        // position.
        ASSERT_EQ(blocks.size(), expected.size()) << "page " << number;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(number) + " block " + std::to_string(i + 1) + ": " +
                         blocks[i]->text());
            const text::TextBlock& b = *blocks[i];
            const Expected& e = expected[i];
            EXPECT_EQ(b.definition().type, text::BlockType::Point);
            EXPECT_EQ(b.paragraphs().size(), std::size_t(e.lines));
            for (const auto& p : b.paragraphs()) {
                EXPECT_EQ(p.align, text::Align::End);
                for (const auto& r : p.runs) {
                    EXPECT_EQ(r.format.family, "Traditional Arabic");
                    EXPECT_EQ(r.format.weight, text::Weight::Bold);
                    EXPECT_EQ(r.format.size, e.size);
                    EXPECT_EQ(r.format.color, colourOf(e.role, number));
                    // The expected percentage is a decimal rounded to six places, hence a
                    // tolerance here where the size above is compared exactly.
                    EXPECT_NEAR(r.format.lineHeightPercent, 137.272727, 1e-6);
                }
            }
            // The pages keep their proportions: laid-out width near the authored one.
            EXPECT_NEAR(b.box().width(), e.width, 0.15 * e.width);
            // No digit in a sentence; only a number gap may hold two blanks in a row.
            const auto it = gapsWanted().find({number, int(i + 1)});
            std::vector<std::pair<std::size_t, std::size_t>> gapsFound;
            for (const auto& g : text::gaps(b, summary::gapBlanks))
                gapsFound.push_back({g.paragraph, g.end - g.begin});
            // Works both ways: listed gaps must be found with the right paragraph, length and
            // order, and a block without an entry must yield an empty list.
            EXPECT_EQ(gapsFound, it == gapsWanted().end() ? decltype(gapsFound){} : it->second);
            for (const auto& p : b.paragraphs()) {
                const auto chars = text::paragraphText(p);
                EXPECT_FALSE(hasDigit(chars));
                if (it == gapsWanted().end()) {
                    EXPECT_LE(longestBlankRun(chars), 1u);
                }
                // Punctuation that ends a line is stored first, never last.
                EXPECT_EQ(std::u32string(U".،:").find(chars.back()), std::u32string::npos);
            }
        }
    }
}

TEST_F(SummaryTest, TatweelOnlyInTheSectionHeadingOfPageTwoAndTheBodyOfPageSeven) {
    for (int number = 1; number <= 11; ++number) {
        goTo(number);
        const auto blocks = sentencesOf(*pager());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const bool has = blocks[i]->text().find("\u0640") != std::string::npos;
            // i counts from 0, so these are the first block of page 2 and the second of page 7.
            // Comparing has with wanted fails on a missing tatweel as well as on a stray one.
            const bool wanted = (number == 2 && i == 0) || (number == 7 && i == 1);
            EXPECT_EQ(has, wanted) << "page " << number << " block " << i + 1;
        }
    }
}

TEST_F(SummaryTest, NumeralsSitInTheirGapsOnTheSentencesBaseline) {
    // Keyed by name, so its size is the number of different numerals met. The check after the
    // loops uses it to prove that none was skipped, for instance because its page is neither 1 nor
    // 3.
    std::map<std::string, int> seen;
    for (int number : {1, 3}) {
        goTo(number);
        for (const auto& n : summary::numerals()) {
            if (n.page != number) continue;
            SCOPED_TRACE(std::string(n.numeral));
            ++seen[std::string(n.numeral)];
            auto* mark = get<text::TextBlock>("summary/" + std::string(n.numeral));
            auto* sentence = get<text::TextBlock>("summary/" + std::string(n.sentence));
            ASSERT_TRUE(mark && sentence);
            // at() throws for a numeral with no entry in numeralValues, so a new numeral needs its
            // figure added there.
            EXPECT_EQ(mark->text(), numeralValues.at(std::string(n.numeral)));
            const auto& numberRun = mark->paragraphs()[0].runs[0].format;
            const auto& lineRun = sentence->paragraphs()[0].runs[0].format;
            EXPECT_EQ(numberRun.family, lineRun.family);
            EXPECT_EQ(numberRun.weight, lineRun.weight);
            EXPECT_EQ(numberRun.size, lineRun.size);
            EXPECT_EQ(numberRun.color, lineRun.color);

            // Layout coordinates start at the block's own origin. Adding each block's y puts mark
            // and sentence in their shared parent's coordinates, where the baselines can be
            // compared.
            const double baseline = mark->transform().y + mark->layout()->lines.at(0).baseline;
            if (n.gap) {
                const auto found = text::gaps(*sentence, summary::gapBlanks);
                ASSERT_LT(*n.gap, found.size());
                const auto& gap = found[*n.gap];
                EXPECT_NEAR(baseline, sentence->transform().y + gap.baseline, 0.01);
                // By ink, as a reader sees it: a word space clear of the words on both
                // sides, or a year written onto the year sign after it ("١٨٥١م").
                const auto [left, right] = support::inkSides(*mark, *sentence, gap);
                const double space = support::wordSpace(*sentence);
                // wordSpace returns 0 when the first line has no suitable blank. Without this
                // check the limits below would shrink to nothing and prove little.
                ASSERT_GT(space, 2);
                // The name's prefix picks the rule. With a word space of 6, a centred figure needs
                // equal room of at least 5.7 on both sides, while a year needs more than 0 but
                // under 4.5 on its left and at least 5.7 on its right.
                const bool year = n.numeral.starts_with("year");
                EXPECT_EQ(n.side, year ? text::GapSide::Left : text::GapSide::Centre);
                if (!year) {
                    EXPECT_NEAR(left, right, 0.01);
                    EXPECT_GE(left, 0.95 * space);
                } else {
                    EXPECT_GT(left, 0);
                    EXPECT_LT(left, 0.75 * space);
                    EXPECT_GE(right, 0.95 * space);
                }
            } else {
                // The tonnage opens its line: right of the line's first word, a blank away,
                // and no further right than the lines above it.
                const auto& line = sentence->layout()->lines.at(0);
                const auto words =
                    text::rangeRect(*sentence->layout(), 0, line.content.start, line.content.end);
                ASSERT_TRUE(words);
                const double lineRight = sentence->transform().x + words->x1;
                // The end offset of 8 lies beyond the mark's two digits, so the rectangle takes in
                // the whole number.
                const auto digits = text::rangeRect(*mark->layout(), 0, 0, 8);
                const double digitsLeft = mark->transform().x + digits->x0;
                EXPECT_GT(digitsLeft, lineRight);
                // At a font size of 27 the distance must stay under 13.5.
                EXPECT_LT(digitsLeft - lineRight, 0.5 * lineRun.size);
                EXPECT_NEAR(baseline, sentence->transform().y + line.baseline, 0.01);
            }
        }
    }
    EXPECT_EQ(seen.size(), numeralValues.size());
    // Agrees with gapsWanted, which lists one, two and one gaps. The fifth numeral, the tonnage,
    // stands in no gap.
    EXPECT_EQ(summary::numeralGaps().size(), 4u);
    for (const auto& n : summary::numeralGaps()) EXPECT_TRUE(n.gap.has_value());
}

TEST_F(SummaryTest, StepsOnePageEachWayAndStopsAtBothEnds) {
    ASSERT_EQ(page(), 1);
    EXPECT_FALSE(pager()->isPlaying());
    EXPECT_EQ(find("summary/button_23"), nullptr);  // nothing before the first page
    tick(30);
    EXPECT_EQ(page(), 1);
    for (int expected = 2; expected <= 11; ++expected) {
        next();
        EXPECT_EQ(page(), expected);
        tick(3);
        EXPECT_EQ(page(), expected) << "a page never moves on by itself";
    }
    EXPECT_EQ(find("summary/button_22"), nullptr);  // nothing after the last page
    // The step itself goes no further than the last page and no further back than the first.
    pager()->nextFrame();
    EXPECT_EQ(page(), 11);
    for (int expected = 10; expected >= 1; --expected) {
        previous();
        EXPECT_EQ(page(), expected);
    }
    pager()->prevFrame();
    EXPECT_EQ(page(), 1);
}

TEST_F(SummaryTest, NextAndPreviousMoveExactlyOnePageHoweverThePageWasReached) {
    // Back and forth over the pages whose actions bind, then a full walk both ways.
    const std::vector<std::pair<bool, int>> walk = {
        {true, 2}, {false, 1}, {true, 2}, {true, 3}, {false, 2}, {false, 1}, {true, 2},
    };
    // Each step starts where the last one ended, so a wrong page stops the test at once instead of
    // failing every later step.
    for (const auto& [forward, expected] : walk) {
        forward ? next() : previous();
        ASSERT_EQ(page(), expected);
    }
    goTo(9);
    for (int i = 0; i < 3; ++i) {
        next();
        ASSERT_EQ(page(), 10);
        next();
        ASSERT_EQ(page(), 11);
        previous();
        ASSERT_EQ(page(), 10);
        previous();
        ASSERT_EQ(page(), 9);
    }
    for (int expected = 10; expected <= 11; ++expected) {
        next();
        ASSERT_EQ(page(), expected);
    }
    // The loop above ended on page 11, so this runs down the whole section, and the next loop
    // climbs back to 11, where the last list of steps has to begin.
    for (int expected = 10; expected >= 1; --expected) {
        previous();
        ASSERT_EQ(page(), expected);
    }
    for (int expected = 2; expected <= 11; ++expected) {
        next();
        ASSERT_EQ(page(), expected);
    }
    // Back from the last page: page 10 holds a Next made afresh, which must be bound too.
    for (const auto& [forward, expected] : std::vector<std::pair<bool, int>>{
             {false, 10}, {true, 11}, {false, 10}, {false, 9}, {true, 10}, {true, 11}}) {
        forward ? next() : previous();
        ASSERT_EQ(page(), expected);
    }
}

TEST_F(SummaryTest, SharedHeadingsStayTheSameBlockAcrossTheirTwoPages) {
    for (const auto& [first, text] :
         {std::pair{3, "النقل البحري"}, std::pair{8, "التحديات التي تواجه الاقتصاد المصري"},
          std::pair{10, "سبل النهوض بالاقتصاد المصري"}}) {
        SCOPED_TRACE(text);
        goTo(first);
        const text::TextBlock* heading = sentencesOf(*pager()).front();
        ASSERT_EQ(heading->text(), text);
        // Taken while the heading exists, this handle can still be asked about it after the block
        // is gone, when the raw pointer must not be dereferenced.
        const auto life = heading->life();
        const auto others = sentencesOf(*pager());
        std::vector<std::weak_ptr<const void>> pageOnly;
        for (std::size_t i = 1; i < others.size(); ++i) pageOnly.push_back(others[i]->life());

        next();
        // The handle and the pointer are checked together: an equal address alone could belong to
        // a new block placed in the same memory.
        EXPECT_FALSE(life.expired());
        EXPECT_EQ(sentencesOf(*pager()).front(), heading);
        for (const auto& w : pageOnly) EXPECT_TRUE(w.expired());
        if (first == 10) continue;  // page 11 is the last
        next();
        // Two steps on, the heading's pair of pages is behind, so the block must be gone. Stepping
        // back has to bring a heading with text again, which isn't compared with the old pointer
        // because that address may have been reused.
        EXPECT_TRUE(life.expired());
        previous();
        EXPECT_NE(sentencesOf(*pager()).front()->text(), "");
    }
}

TEST_F(SummaryTest, ReenteringTheSectionShowsPageOne) {
    // Leaves from a page other than the first, so that page 1 on return shows a fresh start and
    // not a kept position.
    goTo(7);
    const auto old = pager()->life();
    click("button_2");  // to the questions
    tick(2);
    EXPECT_EQ(find("summary"), nullptr);
    EXPECT_TRUE(old.expired());
    tick(20);  // the summary item is live once its animation has ended
    click("Symbol16_52/button_9");
    tick(1);
    ASSERT_NE(pager(), nullptr);
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(sentencesOf(*pager()).size(), pages().at(1).size());
    next();
    EXPECT_EQ(page(), 2);
}

TEST_F(SummaryTest, NextShowsItsWordOnlyUnderThePointerAndWhilePressed) {
    auto* nextButton = get<stage::Button>("summary/button_22");
    ASSERT_NE(nextButton, nullptr);
    EXPECT_EQ(nextButton->state(), stage::ButtonState::Up);
    EXPECT_TRUE(textsOf(*nextButton).empty());

    const auto at = app::pointAt(*nextButton);
    ASSERT_TRUE(at);
    stage().pointerMove(*at);
    ASSERT_EQ(nextButton->state(), stage::ButtonState::Over);
    auto texts = textsOf(*nextButton);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->name(), "textField_21");
    EXPECT_EQ(texts[0]->text(), "تالى");
    const auto& f = texts[0]->paragraphs()[0].runs[0].format;
    EXPECT_EQ(f.family, "Simplified Arabic");
    EXPECT_EQ(f.size, 22);
    EXPECT_EQ(f.color, (stage::Color{0x00, 0x00, 0x99, 255}));

    stage().pointerDown(*at);
    ASSERT_EQ(nextButton->state(), stage::ButtonState::Down);
    texts = textsOf(*nextButton);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text(), "تالى");
    EXPECT_EQ(page(), 1);  // a press alone turns no page

    // Slides off the button while it is still pressed. The word must vanish, and releasing out
    // there must not count as a click.
    stage().pointerMove({at->x + 300, at->y});
    EXPECT_TRUE(textsOf(*nextButton).empty());
    stage().pointerUp({at->x + 300, at->y});
    EXPECT_EQ(page(), 1);

    // Previous is artwork only, in every state.
    next();
    // Fetched after stepping to page 2, since page 1 has no Previous button.
    auto* back = get<stage::Button>("summary/button_23");
    ASSERT_NE(back, nullptr);
    stage().pointerMove(*app::pointAt(*back));
    EXPECT_TRUE(textsOf(*back).empty());
}
