// Damaged files and hostile input: each fault is told once, naming the file, and
// nothing crashes, grows without bound or takes unbounded time.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>

#include "app/Automation.h"
#include "app/ContentFiles.h"
#include "app/Headless.h"
#include "app/Json.h"
#include "app/SdlServices.h"
#include "app/Sections.h"
#include "defs/DefinitionFile.h"
#include "render/Artwork.h"
#include "render/CairoHandles.h"
#include "shell/Behaviours.h"
#include "shell/Lesson.h"
#include "stage/Clip.h"
#include "stage/Container.h"
#include "stage/ContentLoader.h"
#include "stage/Lookup.h"
#include "stage/Stage.h"
#include "support/Pixels.h"
#include "support/Process.h"
#include "text/FaceRegistry.h"
#include "text/TextBlock.h"
#include "viewer/ImageTiles.h"
#include "viewer/PageList.h"

namespace fs = std::filesystem;

namespace {

// The installed program's files, as this system names them.
#if defined(_WIN32)
const std::string programFile = "lesson.exe", coreFile = "liblessoncore.dll", moduleExt = ".dll";
#else
const std::string programFile = "lesson", coreFile = "liblessoncore.so", moduleExt = ".so";
#endif
const std::string moduleFile = "quarnel" + moduleExt;

// What a load told, line by line, and the classes it read.
struct Told : stage::Diagnostics {
    std::vector<std::string> errors;
    int classes = 0;
    void report(std::string_view line) override { errors.emplace_back(line); }
    bool ok() const { return errors.empty(); }
};

Told load(const std::string& xml, stage::Library& lib) {
    Told told;
    told.classes = defs::loadDefinitionText(xml, "test.xml", lib, told);
    return told;
}

std::string errorsOf(const Told& r) { return ::testing::PrintToString(r.errors); }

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
        {"a clip of 10,000 shapes placed 10,000 times",
         [] {
             std::string xml = "<library>\n<clip class=\"C0\">";
             for (int k = 0; k < 10'000; ++k) xml += "<place symbol=\"S\" frames=\"1\"/>";
             xml += "</clip>\n<clip class=\"S\">";
             for (int k = 0; k < 10'000; ++k) xml += "<shape frames=\"1\" w=\"1\" h=\"1\"/>";
             return xml + "</clip></library>";
         }(),
         "test.xml:2: class C0 would make more than 100000 instances"},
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

// A full stage refuses an adoption: the textbook's entry once went on using the
// loader that was refused and freed.
TEST(DefinitionLimits, OnAFullStageTheTextbooksLoaderIsRefusedAndNotTouched) {
    stage::Library lib;
    shell::registerNodeClasses(lib);
    auto twice = std::make_shared<stage::ClipDef>();
    twice->className = "Twice";
    twice->frames = 100;
    lib.addClip(twice);
    for (int k = 0; k < 2; ++k) {
        stage::Placement p;
        p.first = 2;
        p.last = 100;
        p.symbol = lib.symbol("Twice");
        twice->placements.push_back(p);
    }
    auto root = std::make_shared<stage::ClipDef>();
    root->className = shell::rootClass;
    root->frames = 41;
    root->labels["rr4"] = 30;
    for (const char* cls : {"mbk_50", "Twice"}) {
        stage::Placement p;
        p.name = cls == std::string("Twice") ? "bomb" : "mbk";
        p.last = 41;
        p.symbol = lib.symbol(cls);
        root->placements.push_back(p);
    }
    lib.addClip(root);
    shell::registerRootBehaviour(lib, app::lessonSections());
    Recorded told;
    {
        stage::Stage stage(lib, {.diagnostics = &told}, 100, 100);
        ASSERT_TRUE(stage.start(shell::rootClass));
        for (int i = 0; i < 35; ++i) stage.tick();
        ASSERT_TRUE(stage.full());
        EXPECT_GT(stage.root()->currentFrame(), 30);  // past the textbook's entry
        const auto* mbk = stage::lookup<stage::Container>(*stage.root(), "mbk");
        ASSERT_TRUE(mbk);
        EXPECT_TRUE(mbk->children().empty());
    }
    EXPECT_EQ(std::count_if(told.lines.begin(), told.lines.end(),
                            [](const std::string& l) { return l.find("its limit") != std::string::npos; }),
              1);
    twice->placements.clear();  // the class no longer holds itself
}

// The textbook's thumbnails on a stage with room for two tiles: the tiles
// made before the limit work, the refused ones are never touched (the list once went
// on using a tile the stage had refused and freed), and the current page's frame,
// refused too, comes once there is room again.
TEST(DefinitionLimits, OnAFullStageTheThumbnailsStopAtTheLimitAndTheMadeOnesWork) {
    stage::Library lib;
    const auto container = [](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
        return std::make_unique<stage::Container>(st, std::move(def));
    };
    lib.addNodeClass("Root", container);
    lib.addNodeClass(viewer::ImageTiles::tileClass, container);
    auto rootDef = std::make_shared<stage::ClipDef>();
    rootDef->className = "Root";
    lib.addClip(rootDef);
    const fs::path files[] = {LESSON_SOURCE_DIR "/assets/viewer/viewer.xml"};
    Told loaded;
    defs::loadDefinitions(files, lib, loaded);
    ASSERT_TRUE(loaded.ok()) << errorsOf(loaded);
    text::FaceRegistry::global().setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
    Recorded told;
    stage::Stage stage(lib, {.diagnostics = &told}, 1400, 860);
    ASSERT_TRUE(stage.start("Root"));
    auto* root = dynamic_cast<stage::Container*>(stage.root());
    ASSERT_NE(root, nullptr);
    auto* tiles = root->adopt(std::make_unique<viewer::ImageTiles>(stage, lib.clip("pageTiles_4"), lib));
    ASSERT_NE(tiles, nullptr);
    const auto pages = [](int n) {
        std::vector<viewer::Item> items;
        items.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            items.push_back({"ص " + std::to_string(179 + i), std::to_string(i + 1) + ".svg", i});
        return items;
    };
    const std::size_t bare = stage.nodeCount();
    tiles->setItems(pages(1));
    const std::size_t perTile = stage.nodeCount() - bare;
    tiles->setItems({});
    ASSERT_EQ(stage.nodeCount(), bare);
    const int filler = int(stage::Stage::maxNodes - bare - 2 * perTile);
    stage.counted(filler);

    tiles->setItems(pages(9));
    EXPECT_EQ(tiles->focusParts().size(), 2u);
    EXPECT_NE(tiles->child("tile2"), nullptr);
    EXPECT_EQ(tiles->child("tile3"), nullptr);
    int clicked = -1;
    tiles->onTileClick([&](const viewer::Item& item) { clicked = item.imgID; });
    app::clickAt(stage, *app::pointAt(*tiles->child("tile2")));
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(tiles->selected(), 1);
    tiles->setCurrent(1);
    EXPECT_FALSE(tiles->current());
    EXPECT_EQ(std::count_if(told.lines.begin(), told.lines.end(),
                            [](const std::string& l) { return l.find("its limit") != std::string::npos; }),
              1);

    stage.counted(-filler);
    tiles->setCurrent(1);
    EXPECT_EQ(tiles->current(), 1);
    EXPECT_NE(tiles->child("current"), nullptr);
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
        {R"(<clip class="X"><shape frames="1" w="5" h="5" alpha="1.5"/></clip>)",
         "alpha=\"1.5\" must lie in 0-1; 1 is used"},
        {R"(<clip class="X" frames="2"><shape frames="1-2" w="5" h="5"><key frame="2" alpha="-0.2"/></shape></clip>)",
         "alpha=\"-0.2\" must lie in 0-1; 0 is used"},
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
    // The XML reader writes a reference as the code point's bytes; no byte of a surrogate
    // or of a code point past U+10FFFF begins a well-formed sequence, so each is one U+FFFD.
    EXPECT_EQ(block->text(), "a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFDc\uFFFD");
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

namespace {

// A copy of the install (the program, its library, assets, module and pages) in a
// temp folder, to damage.
class DamagedCopy {
public:
    // A fresh folder each time: the program's face registry keeps the files it loaded by path.
    DamagedCopy()
        : root_(fs::temp_directory_path() / ("lesson_robustness_" + std::to_string(testsupport::processId()) +
                                             "_" + std::to_string(++made))) {
        fs::remove_all(root_);
        fs::create_directories(app());
        const fs::path built = LESSON_APPLICATION_DIR;
        fs::copy(LESSON_SOURCE_DIR "/assets", assets(), fs::copy_options::recursive);
        fs::copy(built / "tessaly", app() / "tessaly", fs::copy_options::recursive);
        for (const auto& f : {moduleFile, programFile, coreFile}) fs::copy_file(built / f, app() / f);
    }
    ~DamagedCopy() { fs::remove_all(root_); }
    fs::path app() const { return root_ / "app"; }
    fs::path assets() const { return app() / "assets"; }

    // The copied program run on `script`: its exit status and the lines it told.
    std::pair<int, std::vector<std::string>> run(const std::string& script) const {
        std::ofstream(root_ / "script.txt") << script;
        const auto ran = testsupport::run(app() / programFile,
                                          {"--headless", "--script", (root_ / "script.txt").string()});
        std::istringstream err(ran.err);
        std::vector<std::string> lines;
        for (std::string l; std::getline(err, l);)
            if (l.rfind("lesson: ", 0) == 0) lines.push_back(l.substr(0, l.find_last_not_of('\r') + 1));
        return {ran.status, lines};
    }

private:
    static inline int made = 0;
    fs::path root_;
};

void write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void cutTo(const fs::path& file, std::size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write(file, all.substr(0, bytes));
}

// A pipe with no writer in place of `file`: opening it for reading would wait for ever.
// Windows keeps no pipes in folders; a folder stands in there, as surely not a file.
void fifoAt(const fs::path& file) {
    fs::remove(file);
#if defined(_WIN32)
    ASSERT_TRUE(fs::create_directory(file)) << file;
#else
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
#endif
}
#if defined(_WIN32)
constexpr const char* notAFile = "is a directory, not a file";
#else
constexpr const char* notAFile = "is not a regular file";
#endif

// mingw's copy_file refuses to overwrite ("File exists") whatever the options say.
void copyOver(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

void cutToHalf(const fs::path& file) { cutTo(file, fs::file_size(file) / 2); }

std::string useBomb() {
    // Ten uses of the level below, ten levels deep: ten billion rectangles.
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                    R"(width="100" height="100"><defs><rect id="a0" width="1" height="1"/>)";
    for (int i = 1; i <= 10; ++i) {
        s += "<g id=\"a" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) s += "<use xlink:href=\"#a" + std::to_string(i - 1) + "\"/>";
        s += "</g>";
    }
    return s + "</defs><use xlink:href=\"#a10\"/></svg>";
}

std::string deepNesting() {
    std::string open, close;
    for (int i = 0; i < 100'000; ++i) open += "<g>", close += "</g>";
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)" + open + close + "</svg>";
}

std::string entityBomb() {
    std::string s = R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY l0 "lollollollol">)";
    for (int i = 1; i < 10; ++i) {
        s += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
        s += "\">";
    }
    return s +
           R"(]><svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><text>&l9;</text></svg>)";
}

// Every screen of the lesson, at two sizes each, and a step through the textbook.
void visitEverySection(app::HeadlessSession& h) {
    auto& st = h.stage();
    auto render = [&] {
        for (auto [w, hgt] : {std::pair{1024, 768}, std::pair{640, 480}}) {
            h.session.renderer().resize(w, hgt);
            h.session.renderer().render(st);
        }
    };
    auto run = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) h.session.advance();
        ASSERT_TRUE(h.session.settle(std::chrono::seconds(10)));
        render();
    };
    auto click = [&](const std::string& path) {
        auto n = app::findPath(st, path);
        ASSERT_TRUE(n) << n.error();
        app::clickAt(st, *app::pointAt(**n));
    };
    run(30);
    for (const char* b : {"button_1", "button_2", "button_3", "button_4"}) {
        click(b);
        run(45);
    }
    for (int i = 0; i < 2; ++i) {
        if (app::findPath(st, "mbk/myLoader/content/next_btn")) click("mbk/myLoader/content/next_btn");
        run(10);
    }
}

}  // namespace

// Each damage of the install is told in exactly one line naming the file and what is
// wrong, and every section can still be visited and drawn.
TEST(DamagedInstall, EachBrokenFileIsOneMessageNamingItAndTheLessonGoesOn) {
    const struct {
        const char* name;
        std::function<void(const DamagedCopy&)> damage;
        const char* file;  // the message names it
        const char* says;  // and says this of it
    } cases[] = {
        {"an artwork missing", [](auto& c) { fs::remove(c.assets() / "art/train.svg"); }, "train.svg",
         "cannot be used"},
        {"an artwork cut to half", [](auto& c) { cutToHalf(c.assets() / "art/scene.svg"); }, "scene.svg",
         "cannot be used"},
        {"an artwork of absurd dimensions",
         [](auto& c) {
             write(
                 c.assets() / "art/ship.svg",
                 R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e12" height="1e-12"><rect width="5" height="5"/></svg>)");
         },
         "ship.svg", "absurd size"},
        {"an artwork of size 0×0",
         [](auto& c) {
             write(
                 c.assets() / "art/ship.svg",
                 R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"><rect width="50" height="20"/></svg>)");
         },
         "ship.svg", "declares a size of 0×0; it is drawn at the size of its contents"},
        {"an artwork nested 100,000 deep",
         [](auto& c) { write(c.assets() / "art/plane.svg", deepNesting()); }, "plane.svg", "depth"},
        {"an artwork of nested entities", [](auto& c) { write(c.assets() / "art/cloud.svg", entityBomb()); },
         "cloud.svg", "entity"},
        {"an artwork of chained uses", [](auto& c) { write(c.assets() / "art/car.svg", useBomb()); },
         "car.svg", "its <use> elements copy in more than 20000 elements"},
        {"a definition placing a class that does not exist",
         [](auto& c) {
             write(
                 c.assets() / "clips/zz-extra.xml",
                 R"(<library><clip class="Extra_1"><place symbol="Nowhere_2" frames="1"/></clip></library>)");
         },
         "zz-extra.xml:1", "no clip or button class named \"Nowhere_2\""},
        {"a definition placing itself",
         [](auto& c) {
             write(c.assets() / "clips/zz-extra.xml",
                   R"(<library><clip class="Extra_1"><place symbol="Extra_1" frames="1"/></clip></library>)");
         },
         "zz-extra.xml:1", "places itself"},
        {"a definition with absurd numbers",
         [](auto& c) {
             write(
                 c.assets() / "clips/zz-extra.xml",
                 R"(<library><clip class="Extra_1" frames="nan"><shape frames="1" w="5" h="5"/></clip></library>)");
         },
         "zz-extra.xml:1", "frames=\"nan\" is not a number"},
        {"a page missing", [](auto& c) { fs::remove(c.app() / "tessaly/1.svg"); }, "1.svg", ""},
        {"a page cut to half", [](auto& c) { cutToHalf(c.app() / "tessaly/2.svg"); }, "2.svg", ""},
        {"a page that is not an image", [](auto& c) { write(c.app() / "tessaly/1.svg", "\x89PNG garbage"); },
         "1.svg", ""},
        {"an artwork that is a pipe", [](auto& c) { fifoAt(c.assets() / "art/train.svg"); }, "train.svg",
         notAFile},
        {"an artwork past its size cap",
         [](auto& c) { write(c.assets() / "art/ship.svg", std::string(9 << 20, ' ')); }, "ship.svg",
         "is larger than 8 MiB"},
        {"a definition file past its size cap",
         [](auto& c) { write(c.assets() / "clips/zz-extra.xml", std::string(17 << 20, ' ')); },
         "zz-extra.xml", "is larger than 16 MiB"},
        {"a page that is a pipe", [](auto& c) { fifoAt(c.app() / "tessaly/3.svg"); }, "3.svg", notAFile},
        {"a page of absurd dimensions",
         [](auto& c) {
             write(
                 c.app() / "tessaly/2.svg",
                 R"(<svg xmlns="http://www.w3.org/2000/svg" width="9e9" height="9e9"><rect width="5" height="5"/></svg>)");
         },
         "2.svg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DamagedCopy copy;
        c.damage(copy);
        app::HeadlessSession h({copy.assets()});
        h.session.setApplicationDir(copy.app());
        ASSERT_TRUE(h.session.start());
        visitEverySection(h);
        auto lines = h.diagnostics.lines();
        // A page's thumbnail and the page area each load it, and each tells; the fault is one.
        if (std::string_view(c.name).find("a page") == 0)
            lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        if (lines.empty()) continue;
        EXPECT_NE(lines[0].find(c.file), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(h.stage().root()->currentFrame(), 41);
    }
}

// A broken viewer.xml is one line for the whole run, naming the file and its fault,
// however often the textbook is entered (it was three lines at each entry: the fault,
// the missing root and the module's failure); as a pipe it once froze the textbook's
// loader for good. The lesson goes on without the textbook.
TEST(DamagedInstall, ABrokenViewerDefinitionIsOneLineForTheWholeRun) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string says;
    } cases[] = {
        {"a pipe", [](const fs::path& f) { fifoAt(f); }, std::string("viewer.xml ") + notAFile},
        {"cut short", [](const fs::path& f) { cutToHalf(f); }, "; the classes it defines are left out"},
        {"missing", [](const fs::path& f) { fs::remove(f); }, "viewer.xml is missing"},
        {"not XML", [](const fs::path& f) { write(f, "\x89PNG\r\n\x1a\n"); },
         "No document element found; the classes it defines are left out"},
        {"without the viewer", [](const fs::path& f) { write(f, "<library/>"); },
         "viewer.xml defines no quarnelRoot_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DamagedCopy copy;
        c.damage(copy.assets() / "viewer/viewer.xml");
        app::HeadlessSession h({copy.assets()});
        h.session.setApplicationDir(copy.app());
        ASSERT_TRUE(h.session.start());
        visitEverySection(h);
        const auto home = app::findPath(h.stage(), "ret");
        ASSERT_TRUE(home) << home.error();
        app::clickAt(h.stage(), *app::pointAt(**home));
        for (int i = 0; i < 5; ++i) h.session.advance();
        visitEverySection(h);
        const auto lines = h.diagnostics.lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find((copy.assets() / "viewer" / "viewer.xml").string()), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(h.stage().root()->currentFrame(), 41);
        const auto found = app::findPath(h.stage(), "mbk/myLoader");
        ASSERT_TRUE(found) << found.error();
        const auto* loader = dynamic_cast<const stage::ContentLoader*>(*found);
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->state(), stage::ContentLoader::State::Failed);
    }
}

// What the program loads once per process (fonts, the module) is damaged in a copy of
// the whole install and run there; so is a definition file cut short. Each is one
// line naming the file, and the script still runs through every section.
TEST(DamagedInstall, ThroughTheProgramEachBrokenFileIsOneMessage){const struct {const char * name;
std::function<void(const DamagedCopy&)> damage;
const char* file;
const char* says;
}
cases[] = {
    {"a font missing", [](auto& c) { fs::remove(c.assets() / "fonts/Harmattan-Bold.ttf"); },
     "Harmattan-Bold.ttf", "not found"},
    {"a font cut to half its length",
     [](auto& c) { cutToHalf(c.assets() / "fonts/LiberationSans-Bold.ttf"); }, "LiberationSans-Bold.ttf",
     "cut short"},
    {"a font that is not a font",
     [](auto& c) { write(c.assets() / "fonts/NotoNaskhArabicUI-Regular.ttf", "not a font"); },
     "NotoNaskhArabicUI-Regular.ttf", "not a font"},
    {"a monospace font saved as the bold Naskh",
     [](auto& c) { copyOver(c.assets() / "fonts/FreeMono.ttf", c.assets() / "fonts/Scheherazade-Bold.ttf"); },
     "Scheherazade-Bold.ttf", "holds FreeMono Regular, not Scheherazade Bold"},
    {"a Latin font saved as an Arabic one",
     [](auto& c) {
         copyOver(c.assets() / "fonts/LiberationSans-Bold.ttf", c.assets() / "fonts/Harmattan-Bold.ttf");
     },
     "Harmattan-Bold.ttf", "has no Arabic letters (it holds Liberation Sans Bold)"},
    {"the module missing", [](auto& c) { fs::remove(c.app() / moduleFile); }, moduleFile.c_str(), ""},
    // Past its mapped code a module may be cut without harm; inside it, the first touch
    // of a missing page would kill the process.
    {"the module cut inside its code", [](auto& c) { cutTo(c.app() / moduleFile, 48 << 10); },
#if defined(_WIN32)
     // Only an ELF module is measured against its code; Windows' loader refuses a cut DLL,
     // and says why where SDL does not.
     moduleFile.c_str(), "cannot be loaded: "},
#else
     moduleFile.c_str(), "cut short"},
#endif
    {"the module not a module", [](auto& c) { write(c.app() / moduleFile, "MZ not a module"); },
#if defined(_WIN32)
     moduleFile.c_str(), "(Windows error 193)"},
#else
     moduleFile.c_str(), "cannot be loaded: "},
#endif
    {"a definition file cut short", [](auto& c) { cutToHalf(c.assets() / "clips/panels.xml"); },
     "panels.xml:", "the classes it defines are left out"},
};
const std::string visit =
    "tick 30\nshot a.png\nclick button_1\ntick 45\nclick button_2\ntick 45\nclick button_3\ntick 45\n"
    "shot a.png\nclick button_4\ntick 3\nsettle\ntick 3\nshot a.png\n";
for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DamagedCopy copy;
    c.damage(copy);
    const auto [status, lines] = copy.run(visit);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.file), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_FALSE(lines[0].ends_with(": ")) << "no reason follows: " << lines[0];
    // A cut definition file also leaves behaviours without their classes, each said apart.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("a behaviour is registered for clip class"), std::string::npos) << lines[i];
    if (std::string_view(c.name) != "a definition file cut short") {
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    }
}
}

// A module that would misread the core's nodes (built against a changed header), or
// that throws while it is made, is refused in one line, on every entry into the
// textbook, which stays empty while the rest of the lesson goes on.
TEST(DamagedInstall, AModuleBuiltAgainstAnotherCoreOrThatThrowsIsRefused) {
    const struct {
        std::string module;
        const char* says;
    } cases[] = {
        {"quarnel_stale" + moduleExt, "was built against another version of the lesson's core"},
        {"quarnel_throwing" + moduleExt, "its viewer could not be built: no room for the viewer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const DamagedCopy copy;
        const fs::path at = copy.app().parent_path();
        const std::string visit =
            "tick 30\nclick button_4\ntick 3\nsettle\ntick 3\ndump " + (at / "a.json").string() +
            "\nclick ret\ntick 45\nclick button_4\ntick 3\nsettle\ntick 3\ndump " + (at / "b.json").string() +
            "\nclick ret\ntick 45\nclick button_1\ntick 45\n";
        copyOver(fs::path(LESSON_TEST_MODULES) / c.module, copy.app() / moduleFile);
        const auto [status, lines] = copy.run(visit);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(moduleFile), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        for (const char* dump : {"a.json", "b.json"}) {
            std::ifstream in(at / dump);
            ASSERT_TRUE(in) << dump;
            const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(json.find("\"url\":\"" + moduleFile + "\",\"state\":\"failed\""), std::string::npos)
                << dump;
            EXPECT_EQ(json.find("imageHolder"), std::string::npos) << dump;
        }
    }
}

// A page request never loads code, nor a file that a link takes out of the page
// folder; a module request is only ever the module; and a preview larger than the
// size it is shown at is not decoded.
TEST(HostilePages, PagesAreNeverCodeNorLinkedFromOutsideTheirFolder) {
#if defined(_WIN32)
    // mingw's std::filesystem makes no links ("Function not implemented" under Wine).
    constexpr bool links = false;
#else
    constexpr bool links = true;
#endif
    const fs::path root =
        fs::temp_directory_path() / ("lesson_pages_" + std::to_string(testsupport::processId()));
    fs::remove_all(root);
    const fs::path app = root / "app", pages = app / "tessaly";
    fs::create_directories(pages / "previews");
    const fs::path built = LESSON_APPLICATION_DIR;
    const std::string codePage = "10" + moduleExt;
    fs::copy_file(built / moduleFile, app / moduleFile);
    fs::copy_file(built / moduleFile, pages / codePage);
    fs::copy_file(built / "tessaly/1.svg", pages / "1.svg");
    fs::copy_file(built / "tessaly/1.svg", root / "outside.svg");
    if (links) {
        fs::create_symlink(root / "outside.svg", pages / "2.svg");
        fs::create_symlink(pages / "1.svg", pages / "3.svg");
        fs::create_symlink(app / moduleFile, pages / "4.svg");
    }
    // A preview that claims the thumbnail's height but is far larger.
    fs::copy_file(built / "tessaly/1.svg", pages / "5.svg");
    fs::copy_file(built / "tessaly/previews/1-1400.png", pages / "previews/5-200.png");
    // Previews are found beside their page, so a link there is refused too.
    fs::copy_file(built / "tessaly/1.svg", pages / "6.svg");
    fs::copy_file(built / "tessaly/previews/1-200.png", root / "outside.png");
    if (links) fs::create_symlink(root / "outside.png", pages / "previews/6-200.png");

    using Kind = stage::LoadRequest::Kind;
    const struct {
        std::string url;
        Kind kind;
        const char* says;  // empty: loads
        bool link = false;
    } cases[] = {
        {"tessaly/1.svg", Kind::Page, ""},
        {"tessaly/3.svg", Kind::Page, "", true},
        {"tessaly/" + codePage, Kind::Page, "a page cannot be native code"},
        {moduleFile, Kind::Page, "a page cannot be native code"},
        {"tessaly/2.svg", Kind::Page, "a link takes it out of", true},
        {"tessaly/4.svg", Kind::Page, "a link takes it out of", true},
        {"tessaly/6.svg", Kind::Page, "a link takes it out of", true},
        {"tessaly/" + codePage, Kind::Module, "not the viewer module"},
        {"tessaly/1.svg", Kind::Module, "not the viewer module"},
        {moduleFile, Kind::Module, ""},
    };
    app::ContentFiles files(app, app / "assets");
    for (const auto& c : cases) {
        if (c.link && !links) continue;
        SCOPED_TRACE(c.url + (c.kind == Kind::Module ? " as the module" : " as a page"));
        auto opened = files.open({.url = c.url, .pixelHeight = 200, .kind = c.kind}, {});
        if (!*c.says) {
            EXPECT_TRUE(opened.ok()) << opened.error();
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
    }
    // The preview too large for its size is not decoded: its page is drawn from the file instead.
    {
        auto opened = files.open({.url = "tessaly/5.svg", .pixelHeight = 200}, {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_NE(
            (*opened)->notice().find("5-200.png: a picture of 991 x 1400 pixels is past the limit of 200"),
            std::string::npos)
            << (*opened)->notice();
    }
    // The page folder itself may be a link: its pages are inside it.
    if (links) {
        fs::rename(pages, root / "elsewhere");
        fs::create_directory_symlink(root / "elsewhere", pages);
        EXPECT_TRUE(files.open({.url = "tessaly/1.svg", .pixelHeight = 200}, {}).ok());
        EXPECT_FALSE(files.open({.url = "tessaly/2.svg", .pixelHeight = 200}, {}).ok());
    }
    fs::remove_all(root);
}

// A preview cut short, or made for another size or page, once showed a blank or wrong
// page without a word: it is told in one line and the page is drawn from its file.
TEST(HostilePages, ADamagedOrMismatchedPreviewFallsBackToThePageWithOneLine) {
    const fs::path root =
        fs::temp_directory_path() / ("lesson_previews_" + std::to_string(testsupport::processId()));
    fs::remove_all(root);
    const fs::path app = root / "app", pages = app / "tessaly";
    fs::create_directories(pages / "previews");
    const fs::path built = LESSON_APPLICATION_DIR;
    for (const char* page : {"1", "2", "3"})
        fs::copy_file(built / "tessaly/1.svg", pages / (page + std::string(".svg")));
    fs::copy_file(built / "tessaly/previews/1-200.png", pages / "previews/1-200.png");
    fs::copy_file(built / "tessaly/previews/1-200.png", pages / "previews/2-200.png");
    cutTo(pages / "previews/2-200.png", fs::file_size(pages / "previews/2-200.png") / 2);
    {
        render::Surface square(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
        ASSERT_EQ(cairo_surface_write_to_png(square.get(), (pages / "previews/3-200.png").string().c_str()),
                  CAIRO_STATUS_SUCCESS);
    }
    const struct {
        const char* page;
        const char* says;  // empty: the preview is used
    } cases[] = {
        {"1", ""},
        {"2", "2-200.png: error while reading from input stream; the page is drawn from 2.svg instead"},
        {"3",
         "3-200.png: its 200 x 200 pixels do not match its page (142 x 200 expected); the page is drawn "
         "from 3.svg instead"},
    };
    app::ContentFiles files(app, app / "assets");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto opened = files.open({.url = std::string("tessaly/") + c.page + ".svg", .pixelHeight = 200}, {});
        ASSERT_TRUE(opened.ok()) << opened.error();
        const std::string notice = (*opened)->notice();
        if (!*c.says) {
            EXPECT_EQ(notice, "");
        } else {
            EXPECT_NE(notice.find(c.says), std::string::npos) << notice;
        }
        stage::Library lib;
        stage::Stage stage(lib, {}, 100, 100);
        auto node = (*opened)->build(stage, stage::Rect{0, 0, 142, 200});
        ASSERT_TRUE(node);
        EXPECT_NEAR(node->bounds()->width(), 142, 1);  // the page's own proportions
    }
    fs::remove_all(root);
}

// A page that cannot be shown once left the page area an empty grey box: it says so
// in Arabic, and the next page that can be shown takes its place.
TEST(HostilePages, APageThatCannotBeShownSaysSoInItsPlace) {
    const DamagedCopy copy;
    fs::remove(copy.app() / "tessaly/1.svg");
    app::HeadlessSession h({copy.assets()});
    h.session.setApplicationDir(copy.app());
    ASSERT_TRUE(h.session.start());
    auto& st = h.stage();
    auto run = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) h.session.advance();
        ASSERT_TRUE(h.session.settle(std::chrono::seconds(10)));
        h.session.advance();
    };
    auto fault = [&]() -> const stage::DisplayObject* {
        auto n = app::findPath(st, "mbk/myLoader/content/imageHolder/pageFault");
        return n ? *n : nullptr;
    };
    app::clickAt(st, *app::pointAt(**app::findPath(st, "button_4")));
    run(45);
    ASSERT_TRUE(fault());
    EXPECT_EQ(fault()->alpha(), 1);
    std::vector<std::string> texts;
    for (const auto& c : fault()->children())
        if (const auto* t = dynamic_cast<const text::TextBlock*>(c.get())) texts.push_back(t->text());
    EXPECT_EQ(texts, std::vector<std::string>{"تعذّر عرض هذه الصفحة"});
    app::clickAt(st, *app::pointAt(**app::findPath(st, "mbk/myLoader/content/next_btn")));
    run(10);
    EXPECT_EQ(fault()->alpha(), 0);
}

// An empty page list and one of 10,000 entries are each told in one line; the long
// one is cut.
TEST(HostilePages, AnEmptyOrHugePageListIsToldAndBounded) {
    const auto read = [](const std::string& xml) {
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        std::vector<std::string> told;
        auto items = viewer::readPageList(doc, "tessaly/", [&](const std::string& m) { told.push_back(m); });
        return std::pair{items, told};
    };
    {
        const auto [items, told] = read("<photos/>");
        EXPECT_TRUE(items.empty());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("names no page"), std::string::npos) << told[0];
    }
    {
        std::string xml = "<photos>";
        for (int i = 0; i < 10'000; ++i) xml += "<image title='p'>" + std::to_string(i) + ".svg</image>";
        const auto [items, told] = read(xml + "</photos>");
        ASSERT_EQ(items.size(), viewer::maxPages);
        EXPECT_EQ(items.back().source, "tessaly/" + std::to_string(viewer::maxPages - 1) + ".svg");
        EXPECT_EQ(items.back().imgID, int(viewer::maxPages) - 1);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("names 10000 pages; only the first 1000 are shown"), std::string::npos)
            << told[0];
    }
    {
        const auto [items, told] = read("<photos><image title=' ص 179'>1.svg</image><x>2.svg</x></photos>");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].label, " ص 179");
        EXPECT_EQ(items[1].label, "");
        EXPECT_EQ(items[1].source, "tessaly/2.svg");
        EXPECT_TRUE(told.empty());
    }
}

// Without its root definition the lesson cannot start: the missing file is named
// first, nothing is said twice, and the status fails.

// Without its root definition the lesson cannot start: the file is named first with
// what is wrong with it (a directory or a pipe was once only "cannot start"), nothing
// is said twice, and the status fails.
TEST(DamagedInstall, WithoutTheRootDefinitionTheStartStopsNamingTheFile) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* says;
    } cases[] = {
        {"missing", [](const fs::path& f) { fs::remove(f); }, "root.xml is missing"},
        {"a directory", [](const fs::path& f) { fs::remove(f), fs::create_directory(f); },
         "root.xml is a directory, not a file"},
#if !defined(_WIN32)
        {"a pipe", [](const fs::path& f) { fifoAt(f); }, "root.xml is not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DamagedCopy copy;
        c.damage(copy.assets() / "clips/root.xml");
        const auto [status, lines] = copy.run("tick\n");
        EXPECT_NE(status, 0);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find(c.says), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find("cannot start"), std::string::npos) << lines.back();
        const std::set<std::string> distinct(lines.begin(), lines.end());
        EXPECT_EQ(distinct.size(), lines.size()) << ::testing::PrintToString(lines);
    }
}

// In a window, a lesson that cannot start once flashed a window and closed with its
// messages only on standard error: it now puts them in a message box. Without any
// display to show it on, that too is said.
TEST(DamagedInstall, InAWindowTheStartFailureIsShownOnScreen) {
    const DamagedCopy copy;
    fs::remove(copy.assets() / "clips/root.xml");
    testsupport::RunOptions options;
    options.env = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "dummy"}};
    options.timeout = std::chrono::seconds(20);
    const auto ran = testsupport::run(copy.app() / programFile, {"--windowed"}, options);
    const std::string& text = ran.err;
    EXPECT_EQ(ran.status, 1) << text;
    EXPECT_NE(text.find("root.xml is missing"), std::string::npos) << text;
#if !defined(_WIN32)
    // Windows draws its message box itself, whatever SDL's video driver.
    EXPECT_NE(text.find("lesson: the lesson cannot start, and it could not say so on screen"),
              std::string::npos)
        << text;
#endif
}

namespace {

struct Ran {
    int status;
    std::string err;
};

// The built program on a script file (or any path), with extra arguments.
Ran runProgram(const std::string& scriptPath, std::vector<std::string> args = {},
               const testsupport::RunOptions& options = {}) {
    if (!scriptPath.empty()) args.insert(args.end(), {"--headless", "--script", scriptPath});
    const auto ran = testsupport::run(fs::path(LESSON_APPLICATION_DIR) / programFile, args, options);
    return {ran.status, ran.err};
}

Ran runScript(const std::string& script, const std::vector<std::string>& args = {}) {
    const fs::path file =
        fs::temp_directory_path() / ("lesson_robustness_script_" + std::to_string(testsupport::processId()));
    write(file, script);
    Ran r = runProgram(file.string(), args);
    fs::remove(file);
    return r;
}

}  // namespace

// Counts that are not whole numbers were once taken for their leading digits, words
// past a command's own were dropped (a shot's path cut at its blank), and a field set
// to "nan" or "5abc" took it.
TEST(DriverInput, BadCountsNumbersAndExtraWordsStopTheRunNamingTheLine) {
    const std::string textbook = "click button_4\ntick 3\nsettle\ntick 3\n";
    const struct {
        std::string script;
        const char* says;
    } cases[] = {
        {"tick\ntick 1.9\n", ":2: tick takes a count"},
        {"tick\ntick 5abc\n", ":2: tick takes a count"},
        {"tick\ntick 0x10\n", ":2: "},
        {"tick\ntick -3\n", ":2: "},
        {"tick\ntick 99999999999\n", ":2: "},
        {"tick\nmove 5abc 3\n", ":2: expected a number for x"},
        {"tick\ndown nan 4\n", ":2: "},
        {"tick\nup 1 inf\n", ":2: "},
        {"tick\ntick 5 6 7\n", ":2: tick: unexpected \"6\""},
        {"tick\nclick a b\n", ":2: click: unexpected \"b\""},
        {"tick\nshot my shot.png\n", ":2: shot: unexpected \"shot.png\""},
        {"tick\nsettle now\n", ":2: settle: unexpected"},
        {"tick\nwheel 1 2 3 4\n", ":2: wheel: unexpected \"4\""},
        {"tick\nwheel 1 2 3 ctrl\n", ":2: wheel: unexpected \"ctrl\" (only Ctrl may follow"},
        {"tick\nwheel 1 2 3 Ctrl Ctrl\n", ":2: wheel: unexpected \"Ctrl\" after the command's words"},
        {"tick\nkey Tab Tab\n", ":2: key: unexpected"},
        {textbook + "set mbk/myLoader/content currentImageID nan\n",
         ":5: set: currentImageID takes a number"},
        {textbook + "set mbk/myLoader/content currentImageID 5abc\n",
         ":5: set: currentImageID takes a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const Ran r = runScript(c.script);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const Ran fine = runScript(textbook + "set mbk/myLoader/content currentImageID 2\n");
    EXPECT_EQ(fine.status, 0) << fine.err;
}

TEST(DriverInput, AByteOrderMarkBeforeTheFirstLineIsDropped) {
    const Ran r = runScript("\xEF\xBB\xBFtick 2\r\nclick button_1\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A directory ran nothing and exited 0; an endless file was read until memory ran
// out; a pipe with no writer blocked the driver for good.
TEST(DriverInput, ADirectoryAPipeAnEndlessFileOrAnEndlessLineIsRefused) {
    const fs::path base =
        fs::temp_directory_path() / ("lesson_robustness_" + std::to_string(testsupport::processId()));
    const fs::path longLine = base.string() + "_long", large = base.string() + "_large",
                   fifo = base.string() + "_fifo";
    write(longLine, "tick" + std::string(100'000, ' ') + "1\n");
    write(large, std::string((4 << 20) + 1, '#'));
    fifoAt(fifo);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {fs::temp_directory_path().string(), "is a directory"},
        {fifo.string(), notAFile},
#if !defined(_WIN32)
        {"/dev/zero", "is not a regular file"},
#endif
        {large.string(), "is larger than 4 MiB"},
        {longLine.string(), ":1: line longer than 4096 bytes"},
        {"/nonexistent/script.txt", "is missing"}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testsupport::RunOptions options;
        options.timeout = std::chrono::seconds(20);
        const Ran r = runProgram(c.path, {}, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    }
    for (const auto& f : {longLine, large, fifo}) fs::remove(f);
}

// Without a display SDL picks a driver that shows nothing; the lesson once ran unseen forever.
TEST(DriverInput, WithoutADisplayTheLessonSaysSoAndStops) {
    testsupport::RunOptions options;
    options.env = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}};
    options.timeout = std::chrono::seconds(20);
    const Ran r = runProgram("", {}, options);
    EXPECT_EQ(r.status, 1);
#if defined(_WIN32)
    // Windows always has a display; Wine without X refuses the window, and that is said.
    EXPECT_NE(r.err.find("the window cannot be created"), std::string::npos) << r.err;
#else
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
#endif
}

// Whatever a text holds, the dump is valid JSON in valid UTF-8.
TEST(DriverInput, TheDumpIsValidUtf8WhateverATextHolds) {
    app::Json j;
    j.beginArray()
        .value(std::string_view("a\xED\xA0\x80z"))    // a surrogate
        .value(std::string_view("\xF4\x90\x80\x80"))  // past U+10FFFF
        .value(std::string_view("\xC0\xAF"))          // overlong
        .value(std::string_view("\xD8"))              // cut
        .value(std::string_view("ok \xD8\xA7 \x7F"))
        .endArray();
    EXPECT_EQ(j.str(),
              "[\"a\\ufffd\\ufffd\\ufffdz\",\"\\ufffd\\ufffd\\ufffd\\ufffd\",\"\\ufffd\\ufffd\",\"\\ufffd\","
              "\"ok \xD8\xA7 \\u007f\"]");
}

// A picture far past any raster's size, or a node scaled to NaN, once put cairo in an
// error state and lost the rest of the frame.
TEST(DriverInput, AHugeOrNonFiniteNodeLeavesTheRestOfTheFrameDrawn) {
    app::HeadlessSession h({LESSON_SOURCE_DIR "/assets"});
    ASSERT_TRUE(h.session.start());
    for (int i = 0; i < 30; ++i) h.session.advance();
    auto& renderer = h.session.renderer();
    renderer.resize(320, 240);
    auto frame = [&] {
        renderer.render(h.stage());
        return testing_support::framePixels(renderer);
    };
    auto found = app::findPath(h.stage(), "Symbol5_8");
    ASSERT_TRUE(found) << found.error();
    auto* title = const_cast<stage::DisplayObject*>(*found);
    const stage::Transform was = title->transform();
    title->setAlpha(0);
    const std::string without = frame();
    title->setAlpha(was.alpha);
    const std::string with = frame();
    ASSERT_FALSE(testing_support::withinOneLevel(with, without));
    for (double scale : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        title->setScale(scale, 1);
        EXPECT_TRUE(testing_support::withinOneLevel(frame(), without)) << scale;
    }
    // Far past a raster's size: drawn from the vector, and the next frame whole again.
    title->setScale(400, 400);
    frame();
    title->setScale(was.scaleX, was.scaleY);
    EXPECT_TRUE(testing_support::withinOneLevel(frame(), with));
    EXPECT_TRUE(h.diagnostics.lines().empty()) << ::testing::PrintToString(h.diagnostics.lines());
}

// At a size whose background is past a raster's limits (16384 x 16384 once drew no
// background at all) the background is drawn from the vector, as at the design size.
TEST(DriverInput, ABackgroundPastTheRasterLimitIsStillDrawn) {
    app::HeadlessSession h({LESSON_SOURCE_DIR "/assets"});
    ASSERT_TRUE(h.session.start());
    for (int i = 0; i < 30; ++i) h.session.advance();
    auto& renderer = h.session.renderer();
    // A pixel of plain background, left of the title, in both renders.
    auto sample = [&](int w, int hgt) {
        renderer.resize(w, hgt);
        renderer.render(h.stage());
        const int x = int(w * 0.06), y = int(hgt * 0.42);
        std::uint32_t px;
        std::memcpy(
            &px, renderer.pixels() + std::size_t(y) * std::size_t(renderer.stride()) + std::size_t(x) * 4, 4);
        return px;
    };
    const std::uint32_t small = sample(1024, 768), large = sample(9600, 7200);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((small >> shift) & 0xff), int((large >> shift) & 0xff), 6) << shift;
    EXPECT_TRUE(h.diagnostics.lines().empty()) << ::testing::PrintToString(h.diagnostics.lines());
}

// Artwork with groups or gradients once failed to draw under a steep turn, and that
// one failure then hid the picture for the rest of the run.
TEST(TurnedArtwork, EveryPictureDrawsAtEveryAngle) {
    Recorded told;
    render::Artwork art(LESSON_SOURCE_DIR "/assets/art", told);
    for (const auto& e : fs::directory_iterator(LESSON_SOURCE_DIR "/assets/art")) {
        if (e.path().extension() != ".svg") continue;
        for (int deg = -180; deg <= 180; deg += 20) {
            SCOPED_TRACE(e.path().filename().string() + " at " + std::to_string(deg));
            render::Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
            render::Context cr(cairo_create(s.get()));
            cairo_translate(cr.get(), 100, 100);
            cairo_rotate(cr.get(), deg * std::numbers::pi / 180);
            art.draw(cr.get(), e.path().stem().string(), {-50, -40, 50, 40});
            cairo_surface_flush(s.get());
            const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s.get()));
            const int stride = cairo_image_surface_get_stride(s.get()) / 4;
            long inked = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 200; ++x) inked += (px[y * stride + x] >> 24) != 0;
            EXPECT_GT(inked, 100);
        }
    }
    EXPECT_TRUE(told.lines.empty()) << ::testing::PrintToString(told.lines);
}

namespace {

// A PCM WAV of `bytes` of silence, 16-bit, at `rate` Hz.
std::string wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t bytes) {
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&](std::uint16_t v) { out += char(v & 0xff), out += char(v >> 8); };
    out += "RIFF";
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1), u16(channels), u32(rate), u32(rate * channels * 2), u16(std::uint16_t(channels * 2)), u16(16);
    out += "data";
    u32(bytes);
    return out + std::string(bytes, '\0');
}

}  // namespace

// A sound sampled at 1 Hz once asked for gigabytes to convert, and a pipe in place of
// a sound blocked the lesson: each is one line naming the file, the others still play.
TEST(DamagedSounds, AnAbsurdRateOrAPipeIsRefusedAndOtherSoundsPlay) {
    const fs::path dir =
        fs::temp_directory_path() / ("lesson_robustness_sounds_" + std::to_string(testsupport::processId()));
    fs::create_directories(dir);
    write(dir / "slow.wav", wav(1, 2, 1 << 20));
    fifoAt(dir / "pipe.wav");
    write(dir / "fine.wav", wav(22050, 1, 22050));
    Recorded told;
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);  // a device that is always there
    {
        app::SdlSound sound(dir, told);
        ASSERT_TRUE(sound.available()) << SDL_GetError();
        for (const char* name : {"slow", "pipe", "fine", "slow"}) sound.play(name);
        EXPECT_TRUE(sound.deviceOpen());
    }
    ASSERT_EQ(told.lines.size(), 2u) << ::testing::PrintToString(told.lines);
    EXPECT_NE(told.lines[0].find("slow.wav cannot be played: at 1 Hz"), std::string::npos) << told.lines[0];
    EXPECT_NE(told.lines[0].find("past the limit of 64 MiB"), std::string::npos) << told.lines[0];
    EXPECT_NE(told.lines[1].find(std::string("pipe.wav ") + notAFile), std::string::npos) << told.lines[1];
    fs::remove_all(dir);
}
