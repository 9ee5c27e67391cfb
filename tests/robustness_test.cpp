// Damaged files and hostile input: each fault is told once, naming the file, and
// nothing crashes, grows without bound or takes unbounded time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Headless.h"
#include "defs/DefinitionFile.h"
#include "stage/Clip.h"
#include "stage/Stage.h"
#include "text/TextBlock.h"

namespace fs = std::filesystem;

namespace {

defs::LoadReport load(const std::string& xml, stage::Library& lib) {
    return defs::loadDefinitionText(xml, "test.xml", lib);
}

std::string errorsOf(const defs::LoadReport& r) { return ::testing::PrintToString(r.errors); }

std::size_t countNodes(const stage::DisplayObject& n) {
    std::size_t count = 1;
    for (const auto& c : n.children()) count += countNodes(*c);
    return count;
}

struct Recorded : stage::Diagnostics {
    std::vector<std::string> lines;
    void report(std::string_view line) override { lines.emplace_back(line); }
};

}  // namespace

// Every content that would make instantiation endless, too deep for the stack or too
// large for memory: the loader leaves the offending placement out with one message,
// and the rest still starts and plays.
TEST(DefinitionLimits, EndlessDeepOrHugePlacementsAreCutWithOneMessage) {
    auto chain = [](int n) {
        std::string xml = "<library>\n";
        for (int i = 0; i < n; ++i)
            xml += "<clip class=\"C" + std::to_string(i) + "\"><place symbol=\"C" + std::to_string(i + 1) +
                   "\" frames=\"1\"/></clip>\n";
        return xml + "<clip class=\"C" + std::to_string(n) + "\"/></library>";
    };
    auto wide = [](int perLevel, int levels) {
        // Each level places the next `perLevel` times: perLevel^levels instances.
        std::string xml = "<library>\n";
        for (int l = 0; l < levels; ++l) {
            xml += "<clip class=\"C" + std::to_string(l) + "\">";
            for (int k = 0; k < perLevel; ++k)
                xml += "<place symbol=\"C" + std::to_string(l + 1) + "\" frames=\"1\"/>";
            xml += "</clip>\n";
        }
        return xml + "<clip class=\"C" + std::to_string(levels) + "\"/></library>";
    };
    const struct {
        const char* name;
        std::string xml;
        const char* says;
    } cases[] = {
        {"a clip that places itself", R"(<library>
<clip class="C0"><place symbol="C0" frames="1"/></clip></library>)",
         "test.xml:2: class C0 places itself (C0 → C0)"},
        {"two clips that place each other", R"(<library>
<clip class="C0"><place symbol="B" frames="1"/></clip>
<clip class="B"><place symbol="C0" frames="1"/></clip></library>)",
         "test.xml:3: class C0 places itself (C0 → B → C0)"},
        {"a button that places itself", R"(<library>
<clip class="C0"><place symbol="B" frames="1"/></clip>
<button class="B"><place symbol="B" states="up"/></button></library>)",
         "test.xml:3: class B places itself"},
        {"a clip that places itself twice from frame 2", R"(<library>
<clip class="C0" frames="3"><place symbol="C0" frames="2-3"/><place symbol="C0" frames="2-3"/></clip></library>)",
         "test.xml:2: class C0 places itself"},
        {"a chain of 20,000 classes", chain(20'000), "placements nest deeper than 100 classes"},
        {"ten placements of the next, six deep", wide(10, 6), "would make more than 100000 instances"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage::Library lib;
        const auto report = load(c.xml, lib);
        ASSERT_EQ(report.errors.size(), 1u) << errorsOf(report);
        EXPECT_NE(report.errors[0].find(c.says), std::string::npos) << report.errors[0];
        Recorded told;
        stage::Stage stage(lib, {.diagnostics = &told}, 100, 100);
        ASSERT_TRUE(stage.start("C0"));
        for (int i = 0; i < 30; ++i) stage.tick();
        EXPECT_LE(countNodes(*stage.root()), 100'000u);
        EXPECT_TRUE(told.lines.empty()) << ::testing::PrintToString(told.lines);
    }
}

// Behind the loader, the stage stops making nodes at its limit, once told: here a
// class built in code places itself twice from frame 2, doubling every tick.
TEST(DefinitionLimits, TheStageStopsGrowingAtItsNodeLimit) {
    stage::Library lib;
    auto def = std::make_shared<stage::ClipDef>();
    def->className = "Twice";
    def->frames = 100;
    lib.addClip(def);
    for (int k = 0; k < 2; ++k) {
        stage::Placement p;
        p.first = 2;
        p.last = 100;
        p.symbol = lib.symbol("Twice");
        def->placements.push_back(p);
    }
    Recorded told;
    {
        stage::Stage stage(lib, {.diagnostics = &told}, 100, 100);
        ASSERT_TRUE(stage.start("Twice"));
        for (int i = 0; i < 30; ++i) stage.tick();
        EXPECT_LE(stage.nodeCount(), stage::Stage::maxNodes);
        EXPECT_GE(stage.nodeCount(), stage::Stage::maxNodes / 2);
    }
    EXPECT_EQ(told.lines.size(), 1u) << ::testing::PrintToString(told.lines);
    def->placements.clear();  // the class no longer holds itself
}

// Absurd numbers never reach an int or the renderer: each is one message on its line.
TEST(DefinitionLimits, AbsurdNumbersAreRejectedOnTheirLine) {
    const struct {
        const char* element;
        const char* says;
    } cases[] = {
        {R"(<clip class="X" frames="3000000000"/>)", "frames=\"3000000000\" is out of range"},
        {R"(<clip class="X" frames="nan"/>)", "frames=\"nan\" is not a number"},
        {R"(<clip class="X" frames="0"/>)", "a clip needs from 1 to 100000 frames"},
        {R"(<clip class="X" frames="-4"/>)", "a clip needs from 1 to 100000 frames"},
        {R"(<clip class="X" frames="2.5"/>)", "frames must be a whole number"},
        {R"(<clip class="X"><picture art="a" frames="1" w="1e300" h="5"/></clip>)",
         "w=\"1e300\" is out of range"},
        {R"(<clip class="X"><picture art="a" frames="1" w="-5" h="5"/></clip>)", "needs a positive w and h"},
        {R"(<clip class="X"><shape frames="1" w="5" h="5" x="nan"/></clip>)", "x=\"nan\" is not a number"},
        {R"(<clip class="X"><shape frames="1" w="5" h="5" scale="inf"/></clip>)",
         "scale=\"inf\" is not a number"},
        {R"(<clip class="X"><shape frames="1" w="5" h="5" rotation="-infinity"/></clip>)",
         "rotation=\"-infinity\" is not a number"},
        {R"(<clip class="X" frames="2"><shape frames="1-2" w="5" h="5"><key frame="4000000000"/></shape></clip>)",
         "frame=\"4000000000\" is out of range"},
        {R"(<clip class="X"><shape frames="1-3000000000" w="5" h="5"/></clip>)",
         "frames=\"1-3000000000\" must be"},
        {R"(<button class="X"><hit w="-10" h="10"/></button>)", "<hit> needs a positive w and h"},
        {R"(<button class="X"><hit w="10" h="0"/></button>)", "<hit> needs a positive w and h"},
        {R"(<clip class="X"><text frames="1" w="10" h="10"><p><run face="Arial" size="1e5" t="a"/></p></text></clip>)",
         "size=\"1e5\" must lie in 0-1000"},
        {R"(<clip class="X"><text frames="1" w="10" h="10"><p><run face="Arial" size="-3" t="a"/></p></text></clip>)",
         "size=\"-3\" must lie in 0-1000"},
        {R"(<clip class="X"><text frames="1" w="10" h="10"><p><run face="Arial" lineHeight="nan%" t="a"/></p></text></clip>)",
         "lineHeight must be a percentage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        stage::Library lib;
        const auto report = load(std::string("<library>\n") + c.element + "</library>", lib);
        ASSERT_EQ(report.errors.size(), 1u) << errorsOf(report);
        EXPECT_EQ(report.errors[0].rfind("test.xml:2: ", 0), 0u) << report.errors[0];
        EXPECT_NE(report.errors[0].find(c.says), std::string::npos) << report.errors[0];
    }
}

// Code points that are not characters are replaced when loading, with one message,
// so that nothing downstream (the shaper, the dump) meets invalid UTF-8.
TEST(DefinitionLimits, CodePointsThatAreNotCharactersAreReplaced) {
    stage::Library lib;
    const auto report = load(
        "<library>\n<clip class=\"X\"><text name=\"t\" frames=\"1\" w=\"10\" h=\"10\"><p><run face=\"Arial\" "
        "t=\"a&#xD800;b&#x110000;c\xC3\"/></p></text></clip></library>",
        lib);
    ASSERT_EQ(report.errors.size(), 1u) << errorsOf(report);
    EXPECT_EQ(report.errors[0].rfind("test.xml:2: t holds a character that is not Unicode", 0), 0u)
        << report.errors[0];
    stage::Stage stage(lib, {}, 100, 100);
    ASSERT_TRUE(stage.start("X"));
    const auto* block = dynamic_cast<const text::TextBlock*>(stage.root()->children()[0].get());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->text(), "a\uFFFDb\uFFFDc\uFFFD");
}

// A face name that is not one of the lesson's eight: told once per file, with its line.
TEST(DefinitionLimits, AnUnknownFaceIsToldOnceWithItsLine) {
    stage::Library lib;
    const auto report = load(R"(<library>
<clip class="X" faces="Arail bold">
<text frames="1" w="10" h="10"><p><run face="Arail" t="a"/><run face="Arail" t="b"/></p></text>
<text frames="1" w="10" h="10"><p><run face="Arial" weight="normal" t="c"/><run face="Arail" weight="normal" t="d"/></p></text>
</clip></library>)",
                             lib);
    ASSERT_EQ(report.errors.size(), 2u) << errorsOf(report);
    EXPECT_EQ(report.errors[0],
              "test.xml:2: no face \"Arail bold\" among the lesson's fonts; its text is not shown");
    EXPECT_EQ(report.errors[1],
              "test.xml:4: no face \"Arail regular\" among the lesson's fonts; its text is not shown");
}

// Loading time grows with the file, not with its square (a line count per fault, a
// line count per class once made it so): these loads finish in well under a second.
TEST(DefinitionLimits, LargeAndFaultyFilesLoadInOnePass) {
    {
        std::string xml = "<library>\n";
        for (int i = 0; i < 40'000; ++i) xml += "<clip class=\"K" + std::to_string(i) + "\"/>\n";
        stage::Library lib;
        const auto report = load(xml + "</library>", lib);
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.classes, 40'000);
    }
    {
        std::string xml =
            "<library>\n<clip class=\"X\" frames=\"2\"><shape frames=\"1-2\" w=\"5\" h=\"5\">\n";
        for (int i = 0; i < 100'000; ++i) xml += "<key frame=\"9\"/>\n";
        stage::Library lib;
        const auto report = load(xml + "</shape></clip></library>", lib);
        ASSERT_EQ(report.errors.size(), 100'000u);
        EXPECT_EQ(report.errors.back().rfind("test.xml:100002: key frames must rise", 0), 0u)
            << report.errors.back();
    }
}
