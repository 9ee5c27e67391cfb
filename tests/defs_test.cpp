// Reading definition files: what loads, and how a broken file is reported.

#include <gtest/gtest.h>

#include <fstream>

#include "defs/DefinitionFile.h"
#include "stage/Clip.h"
#include "stage/Stage.h"
#include "text/FaceRegistry.h"
#include "text/TextBlock.h"
#include "text/Utf8.h"

namespace {

// What a load told, line by line, and the classes it read.
struct Told : stage::Diagnostics {
    // Each reported line is copied into a string of its own, because the view handed to report
    // need not outlive the call.
    std::vector<std::string> errors;
    int classes = 0;
    void report(std::string_view line) override { errors.emplace_back(line); }
    bool ok() const { return errors.empty(); }
};

// The text is always loaded under the name test.xml, which is why the messages expected below
// begin with it. The library is filled in place, so a test inspects it after the call. A test that
// cares which faces are registered passes its own registry.
Told load(const std::string& xml, stage::Library& lib,
          text::FaceRegistry& faces = text::FaceRegistry::global()) {
    Told told;
    told.classes = defs::loadDefinitionText(xml, "test.xml", lib, told, faces);
    return told;
}

// Takes real files instead of text and passes no registry, so the faces are left to the loader's
// default.
Told loadFiles(std::span<const std::filesystem::path> files, stage::Library& lib) {
    Told told;
    told.classes = defs::loadDefinitions(files, lib, told);
    return told;
}

}  // namespace

TEST(DefinitionFile, ReadsClipsButtonsPicturesAndTextBlocksWithTheirBlanks) {
    stage::Library lib;
    // A registry of its own: the global one may already hold Arial bold from another test, and the
    // check that nothing is registered before an instance is made would then fail.
    text::FaceRegistry faces;
    faces.setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    const auto report = load(R"(<library>
  <clip class="Outer_1" frames="10" faces="Arial bold; Traditional Arabic bold">
    <label name="start" frame="3"/>
    <place symbol="Btn_2" name="go" frames="2-4" x="5" y="6"/>
    <picture art="wheel" frames="1-10" w="40" h="40"><key frame="1" rotation="0"/><key frame="10" rotation="90" ease="out"/></picture>
    <text name="txt" frames="5" w="144" h="42" type="area" padding="0 0 0 3.1" valign="middle">
      <p align="start" indent="10" spaceBefore="6"><run face="Simplified Arabic" size="22" color="#990033" kerning="auto" t="   "/><run face="Arial" weight="normal" size="18" lineHeight="109.6%" t=" الكتاب "/></p>
    </text>
  </clip>
  <button class="Btn_2"><hit x="0" y="0" w="10" h="10"/><shape states="over down" w="10" h="10" fill="#0000cc"/></button>
</library>)",
                             lib, faces);
    // The message after << is evaluated only when the assertion fails, and then errors holds at
    // least one line, so front() is valid.
    ASSERT_TRUE(report.ok()) << report.errors.front();
    EXPECT_EQ(report.classes, 2);
    const auto outer = lib.clip("Outer_1");
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->frames, 10);
    EXPECT_EQ(outer->frameOf("start"), 3);
    // An owner's faces become available when an instance of it is made, not before.
    EXPECT_EQ(faces.find("Arial", text::Weight::Bold), nullptr);
    // Declared before the instance, so the instance made against this stage is destroyed first.
    stage::Stage stage(lib, {}, 100, 100);
    const auto instance = lib.symbol("Outer_1")->instantiate(stage);
    EXPECT_NE(faces.find("Arial", text::Weight::Bold), nullptr);
    EXPECT_NE(faces.find("Traditional Arabic", text::Weight::Bold), nullptr);
    // Place, picture and text make three placements in document order; the label is kept apart and
    // does not count.
    ASSERT_EQ(outer->placements.size(), 3u);
    EXPECT_EQ(outer->placements[0].name, "go");
    EXPECT_EQ(outer->placements[0].first, 2);
    EXPECT_EQ(outer->placements[0].last, 4);
    EXPECT_EQ(outer->placements[0].initial.x, 5);
    // Frame 10 is the last key itself, so the value read is exactly its 90 and no tween rounding
    // enters.
    EXPECT_EQ(outer->placements[1].at(10).rotation, 90);
    EXPECT_EQ(outer->placements[1].keys[1].ease, stage::Ease::Out);
    // The first key gives no ease and reads as Linear; the "out" of the second key does not spread
    // to it.
    EXPECT_EQ(outer->placements[1].keys[0].ease, stage::Ease::Linear);

    // The cast gives null for any other kind of symbol. The pointer is borrowed: the placement
    // goes on owning the symbol.
    const auto* sym = dynamic_cast<const text::TextBlockSymbol*>(outer->placements[2].symbol.get());
    ASSERT_TRUE(sym);
    const auto& def = sym->definition();
    EXPECT_EQ(def.name, "txt");
    EXPECT_EQ(def.type, text::BlockType::Area);
    EXPECT_EQ(def.verticalAlign, text::VerticalAlign::Middle);
    // The fourth number of padding="0 0 0 3.1" lands in the bottom inset.
    EXPECT_DOUBLE_EQ(def.insets.bottom, 3.1);
    EXPECT_DOUBLE_EQ(def.insets.top, 0);
    const auto& p = def.paragraphs.at(0);
    EXPECT_EQ(p.align, text::Align::Start);
    EXPECT_EQ(p.textIndent, 10);
    EXPECT_EQ(p.spaceBefore, 6);
    ASSERT_EQ(p.runs.size(), 2u);
    EXPECT_EQ(p.runs[0].text, "   ");
    EXPECT_EQ(p.runs[0].format.kerning, text::Kerning::Auto);
    // #990033 splits into 0x99, 0x00 and 0x33; with no alpha in the text the colour is fully
    // opaque, 255.
    EXPECT_EQ(p.runs[0].format.color, (stage::Color{0x99, 0x00, 0x33, 255}));
    EXPECT_EQ(p.runs[1].text, " الكتاب ");
    EXPECT_EQ(p.runs[1].format.weight, text::Weight::Normal);
    // The percent sign is dropped and the number kept as written: 109.6, not 1.096.
    EXPECT_DOUBLE_EQ(p.runs[1].format.lineHeightPercent, 109.6);

    const auto btn = lib.button("Btn_2");
    ASSERT_TRUE(btn);
    // The states form a bit mask, so "over down" is the two bits joined and Up stays out. Index 0
    // is the shape although <hit> comes first, because hit areas are stored separately.
    EXPECT_EQ(btn->placements.at(0).states,
              unsigned(stage::ButtonState::Over) | unsigned(stage::ButtonState::Down));
    EXPECT_EQ(btn->hitArea.size(), 1u);
}

TEST(DefinitionFile, NamesTheFileAndLineOfEveryFaultAndKeepsTheRest) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // Each body has a fault to be named first: frames 2-9 and label frame 7 overrun a clip of 5
    // frames, and key 4 followed by key 2 runs backwards. Where expected leaves out the file and
    // line, only the wording is checked.
    const Case cases[] = {
        {R"(<clip class="A_1" frames="5"><place symbol="Nope_9" frames="1"/></clip>)",
         "test.xml:2: no clip or button class named \"Nope_9\""},
        {R"(<clip class="A_1" frames="5"><picture art="x" frames="2-9" w="1" h="1"/></clip>)",
         "test.xml:2: frames=\"2-9\" must be"},
        {R"(<clip class="A_1" frames="5"><picture art="x" frames="1" w="one" h="1"/></clip>)",
         "test.xml:2: attribute w=\"one\" is not a number"},
        {R"(<clip class="A_1" frames="5">
<text frames="1" w="10" h="10"><p><run face="Arial" color="red" t="x"/></p></text></clip>)",
         "test.xml:3: attribute color=\"red\" is not a colour"},
        {R"(<clip class="A_1" frames="5"><label name="a" frame="7"/></clip>)",
         "test.xml:2: a label needs a name and a frame from 1 to 5"},
        {R"(<clip class="A_1" frames="5"/><clip class="A_1"/>)", "test.xml:2: class A_1 is defined twice"},
        {R"(<widget class="A_1"/>)", "test.xml:2: unknown element <widget>"},
        {R"(<clip class="A_1" frames="5"><text frames="1" w="10" h="10"><p align="middle"><run face="Arial" t="x"/></p></text></clip>)",
         "must be one of start, center, end"},
        {R"(<clip class="A_1" frames="5"><picture art="x" frames="1-5" w="1" h="1"><key frame="4"/><key frame="2"/></picture></clip>)",
         "key frames must rise"},
        {R"(<clip class="A_1" frames="5"><text frames="1" w="10" h="10"/></clip>)",
         "<text> needs at least one <p>"},
        {R"(<clip class="A_1" frames="5"><place symbol="B_2" states="sideways"/></clip>)",
         "no clip or button class"},
        {R"(<clip class="A_1" frames="5"></clip><button class="B_2"><shape states="sideways" w="1" h="1"/></button>)",
         "may hold only up, over and down"},
        {"<clip class=\"A_1\" frames=\"5\">\n<broken", "Error parsing start element tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh library for each case: nearly all the bodies define A_1, and a shared one would
        // report it as defined twice.
        stage::Library lib;
        const auto report = load(std::string("<library>\n") + c.body + "\n</library>", lib);
        // Guards the front() below, which is undefined on an empty vector. A failure here leaves
        // the whole test, so later cases do not run.
        ASSERT_FALSE(report.ok());
        EXPECT_NE(report.errors.front().find(c.expected), std::string::npos) << report.errors.front();
    }
    // A fault in one element leaves its class and the others usable.
    stage::Library lib;
    const auto report = load(
        R"(<library><clip class="A_1" frames="5"><place symbol="Nope_9" frames="1"/><picture art="x" frames="1" w="1" h="1"/></clip><clip class="C_3"/></library>)",
        lib);
    EXPECT_EQ(report.errors.size(), 1u);
    ASSERT_TRUE(lib.clip("A_1"));
    // Of the two children, the place with the unknown symbol is dropped and the picture stays.
    EXPECT_EQ(lib.clip("A_1")->placements.size(), 1u);
    EXPECT_TRUE(lib.clip("C_3"));
}

TEST(DefinitionFile, AMissingOrForeignFileIsReportedByName) {
    stage::Library lib;
    const std::filesystem::path missing = "/nonexistent/clips/root.xml";
    // A span over the single path avoids building a vector; the path has to live until the call
    // returns.
    auto report = loadFiles(std::span(&missing, 1), lib);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "definition file /nonexistent/clips/root.xml is missing");

    // Assigning replaces the whole record, so the count below is of this load alone.
    report = load("<svg/>", lib);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "test.xml: the top element must be <library>");
}

// Every character of every block the lesson shows has a glyph in the block's face:
// nothing falls back to a font of the system, nothing shows as a box.
TEST(LessonContent, EveryCharacterHasAGlyphInItsFace) {
    // loadFiles passes no registry, so this test works on the global one. The font directory set
    // here stays set for later tests in the same process.
    auto& faces = text::FaceRegistry::global();
    faces.setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    stage::Library lib;
    const auto files = defs::definitionFilesIn(LESSON_SOURCE_DIR "/assets/clips");
    // An empty list stops the test here instead of showing up later only as too few blocks.
    ASSERT_FALSE(files.empty());
    const auto report = loadFiles(files, lib);
    ASSERT_TRUE(report.ok()) << report.errors.front();

    int blocks = 0;
    // ASSERT inside this lambda returns from the lambda alone: a missing face ends the check of
    // one class, and the loop below goes on to the next.
    auto check = [&](const std::string& owner, const std::vector<stage::Placement>& placements) {
        for (const auto& p : placements) {
            const auto* sym = dynamic_cast<const text::TextBlockSymbol*>(p.symbol.get());
            if (!sym) continue;
            ++blocks;
            for (const auto& para : sym->definition().paragraphs) {
                for (const auto& run : para.runs) {
                    // Loading does not make faces available and no instance is made here, so each
                    // run's face is registered by hand before it is looked up.
                    const std::string key = text::faceKey(run.format.family, run.format.weight);
                    faces.registerFaces(std::span(&key, 1));
                    const text::Face* face = faces.find(run.format.family, run.format.weight);
                    ASSERT_NE(face, nullptr) << owner << ": face " << key;
                    // Coverage is asked per code point, not per byte: the letter ج is two bytes in
                    // UTF-8 but one character, U+062C. The cast to unsigned makes a failure print
                    // that number in hex.
                    for (char32_t c : text::decodeUtf8(run.text))
                        EXPECT_TRUE(face->covers(c)) << owner << ": U+" << std::hex << unsigned(c) << " in \""
                                                     << run.text << "\" has no glyph in " << key;
                }
            }
        }
    };
    for (const auto& name : lib.classNames()) {
        // A name may belong to a clip or a button, so both lookups are tried and the one that
        // gives null is passed over.
        if (auto c = lib.clip(name)) check(name, c->placements);
        if (auto b = lib.button(name)) check(name, b->placements);
    }
    // Keeps the test from passing on nothing, as it would if the cast above never matched.
    EXPECT_GT(blocks, 40);
}

// A node class written in C++ that data places like any other symbol, with the
// contents the data gives it, and that takes a press and follows a drag.
TEST(DefinitionFile, PlacesANodeClassWrittenInCppThatTakesThePointer) {
    class Slider : public stage::Clip {
    public:
        using Clip::Clip;
        // Answers with itself for a point anywhere in its bounds, so the press goes to the slider
        // and not to the shape inside it. Without bounds it takes no pointer.
        stage::DisplayObject* pointerTarget(stage::Point local) override {
            const auto b = bounds();
            return b && b->contains(local) ? this : nullptr;
        }
        // Remembers how far from its origin the slider was gripped: pressed at 105 with x at 100,
        // grab is 5. Dragging subtracts it, so the slider does not jump to the pointer.
        void pointerPressed(stage::Point p) override { grab = p.x - transform().x; }
        void pointerDragged(stage::Point p, bool) override { setX(p.x - grab); }
        void pointerReleased(stage::Point, bool inside) override { releasedInside = inside; }
        double grab = 0;
        bool releasedInside = false;
    };
    stage::Library lib;
    // The factory is bound to the class name before the file is read; it receives the definition
    // built from the data and passes it on to the inherited constructor.
    lib.addNodeClass("Slider_7", [](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<Slider>(st, std::move(def));
    });
    // Actions are bound before Panel_1 exists, by label or by frame number, so a wrong name cannot
    // show until checkActions runs after the load. Only this one matches: the clip has 2 frames
    // and no label "shut".
    lib.setAction("Panel_1", "open", [](stage::Clip& c) { c.stop(); });
    lib.setAction("Panel_1", 9, [](stage::Clip&) {});
    lib.setAction("Panel_1", "shut", [](stage::Clip&) {});
    lib.setAction("Gone_3", 1, [](stage::Clip&) {});
    const auto report = load(R"(<library>
  <clip class="Panel_1" frames="2"><label name="open" frame="1"/>
    <place symbol="Slider_7" name="knob" frames="1-2" x="100" y="50"/>
  </clip>
  <clip class="Slider_7" frames="1"><shape frames="1" w="20" h="20" fill="#006600"/></clip>
</library>)",
                             lib);
    ASSERT_TRUE(report.ok()) << report.errors.front();
    // Each behaviour that names what the data lacks is said once.
    const auto problems = lib.checkActions();
    // The order is not that of the setAction calls: Gone_3 was bound last and comes first.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("Gone_3"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("frame 9 of clip class Panel_1"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("\"shut\""), std::string::npos) << problems[2];

    stage::Stage st(lib, {}, 400, 300);
    stage::Clip* root = st.start("Panel_1");
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->isPlaying()) << "the action bound to the label ran";
    auto* knob = root->childAs<Slider>("knob");
    ASSERT_NE(knob, nullptr);
    ASSERT_EQ(knob->children().size(), 1u) << "the data's contents are the node's";
    // The knob covers x 100 to 120 and y 50 to 70, so 105, 55 is inside it.
    EXPECT_EQ(st.pointerDown({105, 55}), knob);
    // The moves put x at 205 - 5 = 200, then 305 - 5 = 300. At y 20 the pointer is above the knob,
    // yet the drag still follows it.
    st.pointerMove({205, 20});
    st.pointerMove({305, 20});
    EXPECT_EQ(knob->transform().x, 300);
    // Released at 390, well right of the knob's 300 to 320, so inside is false; the release itself
    // does not move the knob.
    st.pointerUp({390, 20});
    EXPECT_FALSE(knob->releasedInside);
    EXPECT_EQ(knob->transform().x, 300);
}
