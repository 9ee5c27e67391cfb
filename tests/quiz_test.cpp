// The questions section as a pupil meets it: the pager, both widget variants, the
// gap-fill item's every transition, and the two sounds as the lesson's mixer plays them.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <thread>
#include <variant>

#include "LessonFixture.h"
#include "app/SdlServices.h"
#include "app/Session.h"
#include "quiz/Behaviours.h"
#include "quiz/Placing.h"
#include "stage/Button.h"
#include "support/InkRoom.h"
#include "text/Gaps.h"

namespace {

constexpr const char* tryAgain = "حاول مرة اخرى";
constexpr const char* wellDone = "أحسنت";

class QuizTest : public LessonTest {
protected:
    // The section shown and the pager on its first page.
    void enterQuiz() {
        click("button_2");
        tick();
    }
    stage::Clip& pager() { return *get<stage::Clip>("quiz"); }
    void next() { click("quiz/button_22"); }
    void previous() { click("quiz/button_23"); }
    // Leaves the shown page and comes back to it.
    void reenter() {
        if (pager().currentFrame() == pager().totalFrames()) {
            previous();
            next();
        } else {
            next();
            previous();
        }
    }
    void goTo(int frame) {
        while (pager().currentFrame() < frame) next();
        while (pager().currentFrame() > frame) previous();
    }
    // The widget of the shown true/false page, whichever its variant.
    std::string widget() { return find("quiz/wrr_31") ? "quiz/wrr_31" : "quiz/wrr_25"; }
    std::vector<std::string> soundsSince(std::size_t from) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < sound.events().size(); ++i) {
            const auto& e = sound.events()[i];
            out.push_back(e.event == "play" ? e.sound : "stopAll");
        }
        return out;
    }
};

TEST_F(QuizTest, OpensOnTheFirstStatementOneTickAfterTheSectionIsShown) {
    click("button_2");
    EXPECT_EQ(pager().currentFrame(), 1);
    EXPECT_TRUE(pager().isPlaying());
    tick();
    EXPECT_EQ(pager().currentFrame(), 2);
    EXPECT_FALSE(pager().isPlaying());
    EXPECT_TRUE(get<stage::Button>("quiz/button_22")->isLive());
    EXPECT_EQ(find("quiz/button_23"), nullptr);
    EXPECT_NE(find("quiz/q1_24"), nullptr);
    EXPECT_EQ(get<stage::Clip>(widget())->currentFrame(), 1);
}

// Next moves one page on 2-20 and Previous one page on 3-21, however the page was
// reached; a page entered many times still moves one page a press.
TEST_F(QuizTest, NextAndPreviousStepOnePageFromEveryPageWhicheverWayItWasReached) {
    enterQuiz();
    for (int f = 2; f < pager().totalFrames(); ++f) {
        next();
        EXPECT_EQ(pager().currentFrame(), f + 1);
    }
    // The last page shows no Next, and the step itself goes nowhere from there.
    EXPECT_EQ(find("quiz/button_22"), nullptr);
    pager().nextFrame();
    EXPECT_EQ(pager().currentFrame(), 21);
    for (int f = 21; f > 2; --f) {
        previous();
        EXPECT_EQ(pager().currentFrame(), f - 1);
    }
    EXPECT_EQ(find("quiz/button_23"), nullptr);

    struct Step {
        char press;  // 'n' Next, 'p' Previous
        int frame;   // where the pager stands after it
    };
    // 3 -> 2 -> Next; 19 -> 20 -> 19 -> Next, and 20 still one page a press.
    const std::vector<Step> walk = {{'n', 3}, {'p', 2}, {'n', 3}, {'n', 4}, {'p', 3}, {'p', 2}, {'n', 3}};
    for (const Step& s : walk) {
        s.press == 'n' ? next() : previous();
        EXPECT_EQ(pager().currentFrame(), s.frame);
    }
    goTo(19);
    for (const Step& s : std::vector<Step>{{'n', 20},
                                           {'p', 19},
                                           {'n', 20},
                                           {'p', 19},
                                           {'n', 20},
                                           {'n', 21},
                                           {'p', 20},
                                           {'p', 19},
                                           {'n', 20}}) {
        s.press == 'n' ? next() : previous();
        EXPECT_EQ(pager().currentFrame(), s.frame);
    }
    tick(3);
    EXPECT_EQ(pager().currentFrame(), 20) << "a page stays until a control moves it";
}

TEST_F(QuizTest, HeadersAndOptionLettersBelongToTheirPages) {
    enterQuiz();
    auto texts = [&] {
        std::set<std::string> out;
        for (const auto* t : textsOf(pager())) out.insert(t->text());
        return out;
    };
    EXPECT_TRUE(texts().count(":العبارة الخطأ"));
    EXPECT_FALSE(texts().count("(أ)"));
    goTo(12);
    EXPECT_FALSE(texts().count(":العبارة الخطأ"));
    for (const char* t : {": اختـــر الإجابة الصحيحة", "(أ)", "(ب)", "(ج)"})
        EXPECT_TRUE(texts().count(t)) << t;
    EXPECT_NE(find("quiz/qc1_39"), nullptr);
}

// Which mark rewards which sound, per variant; the answer is final.
TEST_F(QuizTest, EachWidgetStopsEverySoundThenPlaysItsOwnAndTakesNoSecondAnswer) {
    enterQuiz();
    int trueOnes = 0;
    for (int page = 2; page <= 11; ++page) {
        goTo(page);
        const bool statementTrue = find("quiz/wrr_31") != nullptr;
        trueOnes += statementTrue;
        for (const char* mark : {"btwr", "bterr"}) {
            reenter();  // a fresh widget each time
            const std::string w = widget();
            const std::size_t before = sound.events().size();
            const bool tick = std::string(mark) == "btwr";
            click(w + "/" + mark);
            const bool right = tick == statementTrue;
            EXPECT_EQ(soundsSince(before), (std::vector<std::string>{"stopAll", right ? "true1" : "wrong"}))
                << "page " << page << " " << mark;
            auto* clip = get<stage::Clip>(w);
            EXPECT_EQ(clip->currentFrame(), tick ? 3 : 2);
            EXPECT_FALSE(clip->isPlaying());
            EXPECT_EQ(find(w + "/btwr"), nullptr);
            EXPECT_EQ(find(w + "/bterr"), nullptr);
            // Said on screen as well, for a pupil who cannot hear it: over the picked
            // tile, and when that was wrong, the right mark over the other one.
            const auto* verdict = get<stage::DisplayObject>(w + "/verdict");
            EXPECT_EQ(get<text::TextBlock>(w + "/verdict/TextBlock")->text(),
                      right ? "إجابة صحيحة" : "إجابة خطأ")
                << "page " << page << " " << mark;
            EXPECT_EQ(verdict->transform().x, tick ? 75 : -75);
            if (right) {
                EXPECT_EQ(find(w + "/answer"), nullptr);
            } else if (const auto* answer = get<stage::DisplayObject>(w + "/answer")) {
                EXPECT_EQ(answer->transform().x, tick ? -75 : 75) << "page " << page << " " << mark;
            }
            LessonTest::tick(2);
            EXPECT_EQ(sound.events().size(), before + 2);
        }
    }
    EXPECT_GE(trueOnes, 3);
    EXPECT_LE(trueOnes, 7);
}

// The most a pupil scores by answering in a repeating pattern of up to four answers,
// without reading a question.
template <typename T>
int bestByPattern(const std::vector<T>& answers) {
    int best = 0;
    for (std::size_t period = 1; period <= 4; ++period) {
        int score = 0;
        for (std::size_t phase = 0; phase < period; ++phase) {
            std::map<T, int> count;
            int most = 0;
            for (std::size_t i = phase; i < answers.size(); i += period)
                most = std::max(most, ++count[answers[i]]);
            score += most;
        }
        best = std::max(best, score);
    }
    return best;
}

TEST_F(QuizTest, NoPatternOfAnswersScoresWithoutReading) {
    enterQuiz();
    std::vector<bool> truths;
    for (int page = 2; page <= 11; ++page) {
        goTo(page);
        truths.push_back(find("quiz/wrr_31") != nullptr);
    }
    const auto centreX = [](const stage::DisplayObject& n) {
        const auto b = n.bounds();
        return b ? n.globalMatrix().apply(b->centre()).x : 0.0;
    };
    std::vector<std::string> letters;
    for (int page = 12; page <= 21; ++page) {
        goTo(page);
        const stage::DisplayObject* right = nullptr;
        for (const auto& c : pager().children())
            if (auto* item = dynamic_cast<const stage::Clip*>(c.get()))
                if (auto* b = item->child("q1a")) right = b;
        ASSERT_NE(right, nullptr) << "page " << page;
        std::string nearest;
        double distance = 1e9;
        for (const auto* t : textsOf(pager()))
            if (t->text() == "(أ)" || t->text() == "(ب)" || t->text() == "(ج)")
                if (const double d = std::abs(centreX(*t) - centreX(*right)); d < distance) {
                    distance = d;
                    nearest = t->text();
                }
        letters.push_back(nearest);
    }
    // Ten two-way answers: 7 is the least any order allows; ten three-way ones: 5.
    EXPECT_LE(bestByPattern(truths), 7);
    EXPECT_LE(bestByPattern(letters), 5);
}

// The mute is the lesson's, not a screen's: it holds across sections and pages, nothing
// plays while it is on, and the answers still say on screen what the sound would have.
TEST_F(QuizTest, MutedTheQuizIsSilentAndStillJudgesOnScreen) {
    click("mute/muteButton");
    enterQuiz();
    EXPECT_EQ(get<stage::Clip>("mute")->currentFrame(), 2);
    auto plays = [&] {
        return std::count_if(sound.events().begin(), sound.events().end(),
                             [](const app::SoundEvent& e) { return e.event == "play"; });
    };
    click(widget() + "/btwr");
    EXPECT_NE(find(widget() + "/verdict"), nullptr);
    goTo(12);
    click("quiz/qc1_39/q1b");
    click("quiz/qc1_39/q1c");
    EXPECT_EQ(get<text::TextBlock>("quiz/qc1_39/txt")->text(), quiz::revealedMessage);
    EXPECT_EQ(plays(), 0);

    click("Symbol16_52/button_9");  // to the summary and back: still muted
    tick(20);
    click("Symbol16_52/button_9");
    click("button_2");
    tick();
    EXPECT_EQ(get<stage::Clip>("mute")->currentFrame(), 2);
    click(widget() + "/bterr");
    EXPECT_EQ(plays(), 0);

    // Tab reaches the mute too, and turns the sound on again.
    const auto* button = find("mute/muteButton");
    for (int i = 0; i < 30 && !(stage().focus().current() && stage().focus().current()->node == button); ++i)
        stage().keyDown({stage::KeyId::Tab});
    ASSERT_TRUE(stage().focus().current() && stage().focus().current()->node == button);
    stage().keyDown({stage::KeyId::Enter});
    EXPECT_EQ(get<stage::Clip>("mute")->currentFrame(), 1);
    reenter();
    click(widget() + "/btwr");
    EXPECT_EQ(plays(), 1);
}

TEST_F(QuizTest, PagesLeftAndEnteredAgainComeBackUnanswered) {
    enterQuiz();
    click(widget() + "/bterr");
    goTo(13);
    click("quiz/qc2_43/q1b");
    next();
    previous();
    auto* item = get<stage::Clip>("quiz/qc2_43");
    EXPECT_EQ(std::get<double>(item->fields().at("aa")), 0);
    EXPECT_EQ(get<text::TextBlock>("quiz/qc2_43/t2")->alpha(), 1);
    EXPECT_EQ(get<text::TextBlock>("quiz/qc2_43/txt")->text(), "");
    EXPECT_EQ(get<text::TextBlock>("quiz/qc2_43/yyy")->alpha(), 0);
    goTo(2);
    EXPECT_EQ(get<stage::Clip>(widget())->currentFrame(), 1);
    EXPECT_TRUE(get<stage::Button>(widget() + "/btwr")->isLive());

    click(widget() + "/btwr");
    click("Symbol16_52/button_9");  // leave for the summary once its item is live
    tick(20);
    click("Symbol16_52/button_9");
    ASSERT_EQ(root().currentFrame(), 3);
    click("button_2");
    tick();
    EXPECT_EQ(pager().currentFrame(), 2);
    EXPECT_EQ(get<stage::Clip>(widget())->currentFrame(), 1);
}

// The gap-fill item's state table, run on every one of the ten items.
TEST_F(QuizTest, GapFillItemsFollowTheirStateTableWithItsSounds) {
    struct Row {
        const char* clicks;  // 'a' q1a, 'b' q1b, 'c' q1c
        std::vector<std::string> sounds;
        double aa, t2, t3, yyy;
        const char* message;
        bool q1a, q1b, q1c, dots;  // still in place
        double found, shown;       // the badges over an answer chosen and one given
    };
    // After two wrong tries nothing is left to try: the line says the answer was given.
    const std::vector<Row> table = {
        {"", {}, 0, 1, 1, 0, "", true, true, true, true, 0, 0},
        {"a", {"true1"}, 2, .5, .5, 1, wellDone, false, false, false, false, 1, 0},
        {"b", {"wrong"}, 0, .5, 1, 0, tryAgain, true, false, true, true, 0, 0},
        {"c", {"wrong"}, 0, 1, .5, 0, tryAgain, true, true, false, true, 0, 0},
        {"ba", {"wrong", "true1"}, 2, .5, .5, 1, wellDone, false, false, false, false, 1, 0},
        {"ca", {"wrong", "true1"}, 2, .5, .5, 1, wellDone, false, false, false, false, 1, 0},
        {"bc", {"wrong", "wrong"}, 0, .5, .5, 1, quiz::revealedMessage, false, false, false, false, 0, 1},
        {"cb", {"wrong", "wrong"}, 0, .5, .5, 1, quiz::revealedMessage, false, false, false, false, 0, 1},
    };
    enterQuiz();
    for (std::size_t i = 0; i < quiz::gapFillClasses.size(); ++i) {
        const std::string item = std::string("quiz/") + quiz::gapFillClasses[i];
        for (const Row& row : table) {
            goTo(12 + int(i));
            reenter();
            SCOPED_TRACE(item + " clicks \"" + row.clicks + "\"");
            auto pos = [&](const char* part) {
                return get<stage::DisplayObject>(item + "/" + part)->transform();
            };
            const auto laidA = pos("q1a"), laidB = pos("q1b"), laidC = pos("q1c"), laidDot = pos("dot");
            const std::size_t before = sound.events().size();
            for (const char* c = row.clicks; *c; ++c) click(item + "/q1" + *c);
            EXPECT_EQ(soundsSince(before), row.sounds);
            auto* clip = get<stage::Clip>(item);
            EXPECT_EQ(std::get<double>(clip->fields().at("aa")), row.aa);
            auto alpha = [&](const char* part) {
                return get<stage::DisplayObject>(item + "/" + part)->alpha();
            };
            EXPECT_EQ(alpha("t1"), 1);
            EXPECT_EQ(alpha("t2"), row.t2);
            EXPECT_EQ(alpha("t3"), row.t3);
            EXPECT_EQ(alpha("yyy"), row.yyy);
            EXPECT_EQ(alpha("found"), row.found);
            EXPECT_EQ(alpha("shown"), row.shown);
            EXPECT_EQ(get<text::TextBlock>(item + "/txt")->text(), row.message);
            // Out of play: off to -800; a wrong option's own press keeps its y.
            auto check = [&](const char* part, bool inPlace, const stage::Transform& laid, bool keepsY) {
                const auto now = pos(part);
                if (inPlace) {
                    EXPECT_EQ(now.x, laid.x) << part;
                    EXPECT_EQ(now.y, laid.y) << part;
                } else {
                    EXPECT_EQ(now.x, -800) << part;
                    EXPECT_EQ(now.y, keepsY ? laid.y : -800) << part;
                }
            };
            const bool solved = row.aa == 2;
            check("q1a", row.q1a, laidA, false);
            check("q1b", row.q1b, laidB, !solved);
            check("q1c", row.q1c, laidC, !solved);
            check("dot", row.dots, laidDot, false);
        }
    }
}

// The dots and the answer stand in the stem's gap, clear of its words; the
// header's marks stand inside their brackets.
TEST_F(QuizTest, MarksDotsAndAnswersStandInTheirGaps) {
    enterQuiz();
    const text::TextBlock* header = nullptr;
    for (const auto* t : textsOf(pager()))
        if (text::gaps(*t).size() == 2) header = t;
    ASSERT_NE(header, nullptr);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto gap = header->localMatrix().apply(text::gaps(*header)[i].rect);
        const auto* mark = pager().child(i == 0 ? "tickMark" : "crossMark");
        const auto drawn = mark->localMatrix().apply(*mark->bounds());
        EXPECT_GE(drawn.x0, gap.x0);
        EXPECT_LE(drawn.x1, gap.x1);
    }
    for (std::size_t i = 0; i < quiz::gapFillClasses.size(); ++i) {
        goTo(12 + int(i));
        const std::string item = std::string("quiz/") + quiz::gapFillClasses[i];
        SCOPED_TRACE(item);
        std::vector<const text::TextBlock*> stems;
        for (const auto* t : textsOf(*get<stage::Clip>(item)))
            if (t->name().empty()) stems.push_back(t);
        for (const char* part : {"dot", "yyy"}) {
            const auto* mark = get<text::TextBlock>(item + "/" + part);
            const auto ink = text::rangeRect(*mark->layout(), 0, 0, 1000);
            ASSERT_TRUE(ink);
            // Fitted by the room between its dots, never squeezed: each dot keeps its shape.
            EXPECT_EQ(mark->transform().scaleX, 1) << part;
            if (std::string(part) == "dot") {
                EXPECT_EQ(mark->text(), mark->definition().paragraphs[0].runs[0].text);
            }
            const auto at = mark->localMatrix().apply(*ink);
            // Every glyph of a stem outside its blank runs keeps clear of the mark.
            for (const auto* stem : stems) {
                const auto gaps = text::gaps(*stem);
                for (const auto& line : stem->layout()->lines) {
                    const double baseline = stem->transform().y + line.baseline;
                    if (baseline < at.y0 || baseline > at.y1 + 20) continue;
                    for (const auto& run : line.content.runs)
                        for (std::size_t g = 0; g < run.glyphs.size(); ++g) {
                            const auto cp = run.clusters[g];
                            const bool blank =
                                std::any_of(gaps.begin(), gaps.end(), [&](const text::Gap& gap) {
                                    return gap.paragraph == line.paragraph && cp >= gap.begin && cp < gap.end;
                                });
                            if (blank) continue;
                            const double x0 = stem->transform().x + run.glyphs[g].x;
                            const double x1 = x0 + run.advances[g];
                            EXPECT_TRUE(x1 <= at.x0 + 1 || x0 >= at.x1 - 1)
                                << part << " meets a glyph at " << x0 << ".." << x1 << " of \""
                                << stem->text() << "\"";
                        }
                }
            }
        }
    }
}

// A figure in a statement stands a word space clear of the words on both sides; at
// the end of a sentence it is written against the stop.
TEST_F(QuizTest, FiguresKeepAWordSpaceFromTheWordsBesideThem) {
    enterQuiz();
    for (const auto& [page, owner] : {std::pair{4, "quiz/q3_30"}, std::pair{16, "quiz/qc6_46"}}) {
        goTo(page);
        SCOPED_TRACE(owner);
        std::vector<const text::TextBlock*> sentences, figures;
        for (const auto* t : textsOf(*get<stage::Clip>(owner)))
            if (t->name().empty()) (text::gaps(*t).empty() ? figures : sentences).push_back(t);
        ASSERT_EQ(figures.size(), 1u);
        const text::TextBlock& figure = *figures[0];
        const text::TextBlock* sentence = nullptr;
        std::optional<text::Gap> gap;
        for (const auto* t : sentences)
            for (const auto& g : text::gaps(*t))
                if (g.end - g.begin < quiz::answerGapBlanks) sentence = t, gap = g;
        ASSERT_TRUE(sentence && gap);
        const auto sides = support::inkSides(figure, *sentence, *gap);
        const double space = support::wordSpace(*sentence);
        ASSERT_GT(space, 2);
        const bool atTheStop = gap->begin == 1;
        EXPECT_GE(sides.right, 0.9 * space) << "from the word after it";
        if (atTheStop)
            EXPECT_LT(sides.left, 0.75 * space) << "against the stop, as typed";
        else
            EXPECT_GE(sides.left, 0.9 * space) << "from the word before it";
    }
}

// ---- the sounds as the lesson's mixer plays them, recorded by SDL's disk audio driver ----

constexpr int rate = 44100;

// Stereo 16-bit frames, as the device was opened, mixed down to one channel.
std::vector<double> readRecording(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<double> out;
    std::int16_t lr[2];
    while (in.read(reinterpret_cast<char*>(lr), sizeof lr)) out.push_back((lr[0] + lr[1]) / 65536.0);
    return out;
}

std::size_t firstSound(const std::vector<double>& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 0.002) return i;
    return s.size();
}

std::size_t lastSound(const std::vector<double>& s) {
    for (std::size_t i = s.size(); i-- > 0;)
        if (std::abs(s[i]) > 0.002) return i;
    return 0;
}

// Strength of `freq` in [from, from + seconds), by Goertzel.
double strength(const std::vector<double>& s, std::size_t from, double seconds, double freq) {
    const std::size_t n =
        std::min<std::size_t>(std::size_t(seconds * rate), s.size() - std::min(from, s.size()));
    const double k = 2 * std::cos(2 * std::numbers::pi * freq / rate);
    double a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = s[from + i] + k * a - b;
        b = a;
        a = c;
    }
    return n ? std::sqrt(a * a + b * b - k * a * b) / double(n) : 0;
}

// The two notes of each sound that its generator starts them on.
double trueBand(const std::vector<double>& s, std::size_t at, double len) {
    return strength(s, at, len, 783.99) + strength(s, at, len, 987.77) + strength(s, at, len, 1174.66);
}
double wrongBand(const std::vector<double>& s, std::size_t at, double len) {
    return strength(s, at, len, 392.0) + strength(s, at, len, 311.13);
}

class DiskAudio : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::filesystem::temp_directory_path() /
               ("quiz-audio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw");
        SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
        SDL_setenv("SDL_DISKAUDIOFILE", file.string().c_str(), 1);
    }
    void TearDown() override {
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::filesystem::remove(file);
    }
    static void wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    static std::size_t at(double seconds) { return std::size_t(seconds * rate); }
    std::filesystem::path file;
    app::RecordingDiagnostics diagnostics;
};

TEST_F(DiskAudio, TwoPlaysSoundTogetherAndStopAllCutsEveryOne) {
    {
        app::SdlSound sound(LESSON_SOURCE_DIR "/assets/sounds", diagnostics);
        ASSERT_TRUE(sound.available()) << SDL_GetError();
        sound.play("true1");
        wait(150);
        sound.play("wrong");
        wait(900);
        sound.play("true1");
        sound.play("wrong");
        wait(120);
        sound.stopAll();
        wait(600);
    }
    const auto s = readRecording(file);
    const std::size_t t0 = firstSound(s);
    ASSERT_LT(t0, s.size());
    // true1 alone first, then both: the later play does not cut the earlier one.
    EXPECT_GT(trueBand(s, t0 + at(0.02), 0.1), 4 * wrongBand(s, t0 + at(0.02), 0.1));
    const std::size_t both = t0 + at(0.22);
    EXPECT_GT(wrongBand(s, both, 0.08), 0.002);
    EXPECT_GT(trueBand(s, both, 0.08), 0.002);
    // The second pair is cut about 120 ms in, long before either would end.
    const std::size_t second =
        firstSound(std::vector<double>(s.begin() + t0 + at(0.8), s.end())) + t0 + at(0.8);
    ASSERT_LT(second, s.size());
    EXPECT_LT(lastSound(s), second + at(0.3));
}

// The device is opened by the first play, kept while anything sounds, closed after a
// quiet spell, and opened again by the next play, which is heard.
TEST_F(DiskAudio, TheDeviceRestsWhenQuietAndWakesForTheNextSound) {
    {
        app::SdlSound sound(LESSON_SOURCE_DIR "/assets/sounds", diagnostics);
        ASSERT_TRUE(sound.available());
        EXPECT_FALSE(sound.deviceOpen());
        // The sound server is not reached while the first frame is being made.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
        sound.rest(0);
        EXPECT_FALSE(sound.deviceOpen());
        sound.play("wrong");
        ASSERT_TRUE(sound.deviceOpen()) << SDL_GetError();
        sound.rest(0);
        EXPECT_TRUE(sound.deviceOpen()) << "closed while sounding";
        wait(700);  // the sound lasts 440 ms
        sound.rest(2000);
        EXPECT_TRUE(sound.deviceOpen()) << "closed before the quiet spell was over";
        sound.rest(100);
        EXPECT_FALSE(sound.deviceOpen());
        sound.play("true1");  // the file starts anew with the device
        EXPECT_TRUE(sound.deviceOpen());
        wait(600);
    }
    const auto s = readRecording(file);
    const std::size_t t0 = firstSound(s);
    ASSERT_LT(t0, s.size());
    EXPECT_GT(trueBand(s, t0 + at(0.02), 0.1), 4 * wrongBand(s, t0 + at(0.02), 0.1));
    EXPECT_TRUE(diagnostics.lines().empty());
}

// No audio at all: nothing asks for it before the first play, which says so once,
// naming the device, and every play is silent.
TEST_F(DiskAudio, NoAudioDeviceIsSaidOnceAndTheLessonGoesOnSilent) {
    SDL_setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    app::SdlSound sound(LESSON_SOURCE_DIR "/assets/sounds", diagnostics);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_TRUE(diagnostics.lines().empty());
    sound.play("wrong");
    EXPECT_FALSE(sound.available());
    sound.play("true1");
    sound.stopAll();
    sound.rest(0);
    EXPECT_FALSE(sound.deviceOpen());
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_NE(diagnostics.lines()[0].find("no audio device"), std::string::npos) << diagnostics.lines()[0];
}

// The real lesson with the real sound: a wrong option's sound, then a widget's
// answer cuts it and only the widget's own sound goes on.
TEST_F(DiskAudio, AWidgetAnswerCutsAGapFillSoundStillPlaying) {
    {
        app::SdlSound sound(LESSON_SOURCE_DIR "/assets/sounds", diagnostics);
        ASSERT_TRUE(sound.available());
        app::RecordingPlatform platform{"Linux"};
        app::RecordingLog log;
        app::SeededRandom random{1};
        app::Session session(LESSON_SOURCE_DIR "/assets",
                             stage::Services{&sound, &platform, &log, &random, &diagnostics});
        ASSERT_TRUE(session.start());
        auto clickPath = [&](const std::string& path) {
            auto n = app::findPath(session.stage(), path);
            ASSERT_TRUE(n) << n.error();
            app::clickAt(session.stage(), *app::pointAt(**n));
        };
        clickPath("button_2");
        session.advance();
        for (int i = 0; i < 10; ++i) clickPath("quiz/button_22");
        wait(200);
        clickPath("quiz/qc1_39/q1b");  // wrong
        wait(100);
        clickPath("quiz/button_23");     // back to the last statement, a false one
        clickPath("quiz/wrr_25/bterr");  // the right mark: stop all, then true1
        wait(700);
    }
    const auto s = readRecording(file);
    const std::size_t t0 = firstSound(s);
    ASSERT_LT(t0, s.size());
    EXPECT_GT(wrongBand(s, t0, 0.08), 4 * trueBand(s, t0, 0.08));
    // 250 ms on, the wrong would still sound (it lasts 440 ms) had it not been cut.
    const std::size_t later = t0 + at(0.25);
    EXPECT_GT(trueBand(s, later, 0.08), 8 * wrongBand(s, later, 0.08));
    EXPECT_LT(lastSound(s), t0 + at(0.1 + 0.42 + 0.1));
}

}  // namespace
