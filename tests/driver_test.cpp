// The real executable driven through its automation mode, as reviews and later
// work use it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/ReadFile.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;

using Outcome = testsupport::Ran;

// Gives each test a scratch directory for its script and the files the program writes, and runs
// the program headless on that script.
class DriverTest : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lesson-driver-" + std::to_string(testsupport::processId()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Runs after a failed assertion too, so the dumps of a failing test are gone once it ends.
    void TearDown() override { fs::remove_all(dir); }

    // Takes the flags by value to build the full command line around them. A second call in one
    // test overwrites script.txt, but dumps written under other names stay.
    Outcome run(const std::string& script, std::vector<std::string> flags = {}) {
        const auto file = dir / "script.txt";
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before the program starts.
        std::ofstream(file) << script;
        flags.insert(flags.begin(), "--headless");
        flags.insert(flags.end(), {"--script", file.string()});
        return testsupport::run(LESSON_BINARY, flags);
    }
    // A file that was never written reads as an empty string, so the test fails on its contents.
    // Binary mode keeps the PNG bytes unchanged on Windows.
    std::string read(const std::string& name) {
        std::ifstream f(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    std::string path(const std::string& name) { return (dir / name).string(); }

    fs::path dir;
};

// Reads the root clip's frame out of a dump, with the sign telling whether it rests: stopped on 3
// gives 3, playing on 3 gives -3. No match gives -1, which is also the answer for playing on frame
// 1.
int rootFrame(const std::string& dump) {
    // The pattern holds the root's length, 41 frames. If the lesson's timeline changes length this
    // must follow, or every call returns -1.
    static const std::regex re(
        R"re("class":"Lesson","kind":"clip".*?"frame":(\d+),"frames":41,"label":[^,]*,"playing":(true|false))re");
    std::smatch m;
    if (!std::regex_search(dump, m, re)) return -1;
    return m[2] == "false" ? std::stoi(m[1]) : -std::stoi(m[1]);  // negative: still playing
}

}  // namespace

// Every ordered pair of screens, through the menu, in one run of the real program.
TEST_F(DriverTest, WalksEveryOrderedPairOfScreens) {
    const char* labels[] = {"home", "summary", "questions", "instructions", "textbook"};
    // The frame each screen stops on, in the order of labels.
    const int resting[] = {1, 3, 5, 7, 41};
    // Indexed by target screen. Home has no forward button, and its null is never read: forward is
    // used only for an index above 0.
    const char* forward[] = {nullptr, "button_1", "button_2", "button_3", "button_4"};
    // The way back, also indexed by target. Four entries are enough, because they are used only
    // when to is below from, which is at most 4.
    const char* items[] = {"Symbol11_19/button_8", "Symbol16_52/button_9", "Symbol35_57/button_15",
                           "Symbol39_63/button_14"};
    // How to reach each screen from home.
    std::ostringstream script;
    int n = 0;
    for (int from = 0; from < 5; ++from) {
        for (int to = 0; to < 5; ++to) {
            if (from == to) continue;
            script << "# " << labels[from] << " -> " << labels[to] << "\n";
            if (from > 0) script << "click " << forward[from] << "\ntick 20\n";
            // Later screens are reached by the forward buttons, earlier ones by the menu items.
            // From 1 to 3 clicks button_1 and then button_3; from 3 to 1 clicks button_3 and then
            // Symbol16_52/button_9.
            script << "click " << (to > from ? forward[to] : items[to]) << "\ntick 2\n";
            script << "dump " << path("pair" + std::to_string(n++) + ".json") << "\n";
            // Back home for the next pair.
            if (to != 0) script << "tick 20\nclick Symbol11_19/button_8\ntick 2\n";
        }
    }
    const Outcome r = run(script.str());
    ASSERT_EQ(r.status, 0) << r.err;
    // The dumps are numbered in loop order, so this loop must visit the pairs exactly as the one
    // above: home to summary is pair0, summary to home is pair4.
    n = 0;
    for (int from = 0; from < 5; ++from)
        for (int to = 0; to < 5; ++to) {
            if (from == to) continue;
            EXPECT_EQ(rootFrame(read("pair" + std::to_string(n++) + ".json")), resting[to])
                << labels[from] << " -> " << labels[to];
        }
}

TEST_F(DriverTest, DumpsTheStateItPromises) {
    // The window is 800x600, yet the dump must still give the stage as 1024 by 768. The move comes
    // before the dump so that button_1 is found in its over state with the hand cursor.
    const Outcome r = run("tick 3\nmove 707 119\ndump " + path("d.json") + "\n", {"--size", "800x600"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string d = read("d.json");
    // Each fragment is searched for on its own, so the order of the larger parts of the dump does
    // not matter, but the order of keys within a fragment does.
    for (const char* key :
         {R"("tick":3)", R"("stage":[1024,768])", R"("fullscreen":true)", R"("fullscreenRequests":1)",
          R"("cursor":"hand")", R"("sounds":[])", R"("log":[])",
          R"("name":"button_1","class":"Symbol6_10","kind":"button")",
          R"("state":"over","handlers":["click"])", R"("text":"جغرافيا","box":[)", R"("fields":{})"})
        EXPECT_NE(d.find(key), std::string::npos) << key;
    EXPECT_EQ(rootFrame(d), 1);
}

// --mute starts muted, the driver's mute toggles as the button does, and the dump tells it.
TEST_F(DriverTest, MuteFromTheCommandLineAndTheScript) {
    const std::string script = "dump " + path("a.json") + "\nmute\ndump " + path("b.json") + "\n";
    // The second value is the mute state expected before the script's mute line; after it the
    // opposite is expected, whichever way the run began.
    for (const auto& [flags, first] : {std::pair{"", false}, std::pair{"--mute", true}}) {
        SCOPED_TRACE(flags);
        const Outcome r = run(script, *flags ? std::vector<std::string>{flags} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [file, muted] : {std::pair{"a.json", first}, std::pair{"b.json", !first}}) {
            const std::string d = read(file);
            EXPECT_NE(d.find(std::string(R"("muted":)") + (muted ? "true" : "false")), std::string::npos)
                << file;
            EXPECT_NE(d.find(std::string(R"("name":"mute","class":"muteControl_70","kind":"clip")")),
                      std::string::npos);
            // The control shows a different button in each state, so the picture is checked along
            // with the flag.
            EXPECT_NE(d.find(muted ? "soundOffButton_72" : "soundOnButton_71"), std::string::npos) << file;
        }
    }
}

// `press` and `release` are the two halves of a click; the dump's bounds are in
// lesson coordinates, through every owner's transform (the viewer is shown at half size).
TEST_F(DriverTest, PressAndReleaseAreTheHalvesOfAClickAndBoundsAreWhereThePointerFindsThem) {
    const std::string button1 = R"("name":"button_1","class":"Symbol6_10","kind":"button")";
    // Three stages in one run: a press held for the first dump, its release with time to settle,
    // then a press on button_3 let go over button_4. The click on button_2 before that puts the
    // root on frame 5, where it must stay.
    const Outcome r = run("tick 2\npress button_1\ndump " + path("pressed.json") +
                          "\nrelease button_1\ntick 45\ndump " + path("released.json") +
                          "\nclick button_2\ntick 2\npress button_3\nrelease button_4\ntick 2\ndump " +
                          path("elsewhere.json") + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pressed = read("pressed.json");
    const auto at = pressed.find(button1);
    ASSERT_NE(at, std::string::npos);
    // Both searches start at button_1's entry. Equal positions mean that the first state after it
    // is "down", and not that some later control is held.
    EXPECT_EQ(pressed.find(R"("state":"down")", at), pressed.find(R"("state":)", at)) << "held down";
    EXPECT_EQ(rootFrame(pressed), 1) << "a press alone does not click";
    EXPECT_EQ(rootFrame(read("released.json")), 3) << "the release over it clicks";
    EXPECT_EQ(rootFrame(read("elsewhere.json")), 5) << "a release over another control clicks neither";

    // Lesson coordinates: a tap at the centre of the dumped bounds hits the control.
    const Outcome d =
        run("click button_4\ntick 2\nsettle\ntick 43\nsettle\ntick 1\ndump " + path("book.json") + "\n");
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string book = read("book.json");
    // The lazy match takes the first bounds after next_btn, as left, top, right and bottom.
    static const std::regex next(
        R"re("name":"next_btn".*?"bounds":\[([-\d.e]+),([-\d.e]+),([-\d.e]+),([-\d.e]+)\])re");
    std::smatch m;
    // The match refers into book, so that string has to stay alive and unchanged while the groups
    // are read.
    ASSERT_TRUE(std::regex_search(book, m, next));
    const double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]), y1 = std::stod(m[4]);
    EXPECT_LT(x1 - x0, 60) << "at half the viewer's size";
    std::ostringstream tap;
    // A new process starts from the beginning, so the same steps are replayed before the tap;
    // otherwise the bounds from the first run would not apply. Bounds of 10, 20, 30, 40 would be
    // tapped at 20, 30.
    tap << "click button_4\ntick 2\nsettle\ntick 43\nsettle\ntick 1\ndown " << (x0 + x1) / 2 << " "
        << (y0 + y1) / 2 << "\nup " << (x0 + x1) / 2 << " " << (y0 + y1) / 2 << "\ndump "
        << path("tapped.json") << "\n";
    const Outcome t = run(tap.str());
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(read("tapped.json").find(R"("currentImageID":1)"), std::string::npos)
        << "the tap missed next_btn";
}

// The reading view through the program: the keys step and scroll it, the wheel with
// Ctrl zooms it about the pointer, the dump tells where it is, and Esc closes it first.
TEST_F(DriverTest, TheReadingViewIsDrivenAndDumped) {
    const std::string book = "click button_4\ntick 2\nsettle\ntick 43\nsettle\ntick 1\n";
    const Outcome r = run(
        book + "click mbk/myLoader/content/read_btn\nsettle\ntick 1\nkey Left\nkey PageDown\n" +
        "wheel 300 400 1 Ctrl\ndump " + path("open.json") + "\nkey Escape\ndump " + path("shut.json") + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // A screen is the page's area less a step: 768 - 64 - 60; the page's point under the
    // pointer stays under it.
    const std::string open = read("open.json");
    // find gives npos when the name is absent, and substr would throw on that; the min turns it
    // into an empty string and an ordinary failure. The 600 characters keep the match near the
    // reader's own entry.
    const std::string view = open.substr(std::min(open.size(), open.find(R"("name":"reader")")), 600);
    // PageDown scrolls to 644, then the zoom goes from 1 to 1.5 about 300, 400. Across: 300 * 1.5
    // - 300 = 150. Down, with the page's area starting at 64: (644 + 336) * 1.5 - 336 = 1134. The
    // sideways range is 1024 * 1.5 - 1024 = 512.
    EXPECT_TRUE(std::regex_search(
        view,
        std::regex(
            R"re("open":true,"page":1,"scroll":\[150,1134\],"scrollRange":\[512,[\d.]+\],"zoom":1.5,)re")))
        << view;
    const std::string shut = read("shut.json");
    // Shut, the view tells of no page, place or zoom, not the last it showed.
    EXPECT_NE(
        shut.find(R"("open":false,"page":null,"scroll":null,"scrollRange":null,"zoom":null,"raster":null,)"
                  R"("rasterSize":null,)"),
        std::string::npos)
        << shut.substr(std::min(shut.size(), shut.find(R"("name":"reader")")), 400);
    EXPECT_NE(shut.find(R"("fullscreen":true)"), std::string::npos) << "Esc closed only the view";
}

TEST_F(DriverTest, ShotsAreThePngOfTheRequestedSize) {
    const Outcome r = run("shot " + path("a.png") + "\n", {"--size", "1920x1080"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = read("a.png");
    // The height field ends at byte 23, so this keeps all the indexing below in range.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores its numbers with the high byte first: 1920 is 00 00 07 80, or 7 * 256 + 128.
    // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and spoil the
    // sum.
    auto be32 = [&](std::size_t at) {
        return (unsigned(static_cast<unsigned char>(png[at])) << 24) |
               (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
               (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) |
               unsigned(static_cast<unsigned char>(png[at + 3]));
    };
    // The width follows the 8-byte signature and the 4-byte length and 4-byte type of the first
    // chunk, hence 16; the height comes right after it.
    EXPECT_EQ(be32(16), 1920u);
    EXPECT_EQ(be32(20), 1080u);
}

TEST_F(DriverTest, QuitsThroughTheHostOnWindowsAndTheExitCallElsewhere) {
    for (const auto& [os, expected] :
         {std::pair{"Windows", "quit: host"}, std::pair{"Linux", "quit: exit"}}) {
        SCOPED_TRACE(os);
        // The system's name is passed as a flag, so both ways of quitting are tested on any
        // machine. The last line is no command: had the run gone on past the quit, it would have
        // ended with status 2.
        const Outcome r = run("click ext\ntick\nunknown-after-quit\n", {"--os-name", os});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(expected) + "\n");
    }
}

TEST_F(DriverTest, ABadLineStopsTheRunNamingTheLine) {
    struct Case {
        const char* script;
        const char* message;
    };
    for (const Case& c :
         {Case{"tick\n# fine\nhop 3\n", ":3: unknown command \"hop\""},
          Case{"click button_9\n", ":1: path button_9: nothing named \"button_9\" in the root"},
          Case{"click Symbol5_8/nothing\n",
               ":1: path Symbol5_8/nothing: nothing named \"nothing\" in Symbol5_8"},
          Case{"tick many\n", ":1: tick takes a count"}, Case{"down 3\n", ":1: expected a number for y"}}) {
        SCOPED_TRACE(c.script);
        const Outcome r = run(c.script);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

namespace {

// An install folder named in Arabic, with a blank, as a school may name one: the lesson
// finds everything from there and reaches the textbook, its module and its nine pages.
TEST(InstallFolder, AnArabicNamedFolderRunsTheLessonIntoTheTextbook) {
#if defined(_WIN32)
    // The program must stay first, because own[0] is what gets started below.
    const char* const own[] = {"lesson.exe", "liblessoncore.dll", "quarnel.dll"};
    const std::string module = "quarnel.dll";
#else
    const char* const own[] = {"lesson", "liblessoncore.so", "quarnel.so"};
    const std::string module = "quarnel.so";
#endif
    const fs::path built = fs::path(LESSON_BINARY).parent_path();
    const fs::path base =
        fs::temp_directory_path() / ("lesson-arabic-" + std::to_string(testsupport::processId()));
    // The u8 literals are taken as UTF-8 whatever the system's code page, so the folder gets the
    // same name on every platform.
    const fs::path app = base / fs::path(u8"دروس الجغرافيا") / fs::path(u8"النقل");
    // Clears what an earlier run with the same process id may have left; copy_file throws when its
    // target already exists.
    fs::remove_all(base);
    fs::create_directories(app);
    for (const char* f : own) fs::copy_file(built / f, app / f);
    for (const char* d : {"assets", "tessaly"}) fs::copy(built / d, app / d, fs::copy_options::recursive);
    // A script's words hold no blank: its files lie beside the install, named in Arabic too.
    const fs::path script = app / u8"نص.txt", shot = base / u8"الكتاب.png", dump = base / u8"الكتاب.json";
    std::ofstream(script) << "click button_4\ntick 2\nsettle\ntick 1\nsettle\ntick 45\nshot "
                          << files::utf8(shot) << "\ndump " << files::utf8(dump) << "\n";

    testsupport::RunOptions elsewhere;
    // The program is started from outside its own folder, so it cannot find its assets merely
    // because they lie in the working directory.
    elsewhere.workingDir = base;
    const auto r = testsupport::run(app / own[0], {"--headless", "--script", files::utf8(script)}, elsewhere);
    // From here on the checks are EXPECT, so that a failure still reaches the remove_all at the
    // end; this test has no fixture to clean up after it.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // file_size throws for a missing file, so a missing picture is counted as 0 bytes and fails
    // the check instead.
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 10'000u);
    std::string d;
    if (std::ifstream in(dump, std::ios::binary); in) d.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(d.find("\"url\":\"" + module + "\",\"state\":\"loaded\""), std::string::npos)
        << d.substr(0, 400);
    // A set, so a page that the dump lists more than once counts once and the nine must be
    // different files.
    std::set<std::string> pages;
    static const std::regex loaded(R"re("url":"(tessaly/\d+\.svg)","state":"loaded")re");
    for (std::sregex_iterator m(d.begin(), d.end(), loaded), end; m != end; ++m) pages.insert((*m)[1]);
    EXPECT_EQ(pages.size(), 9u);
    fs::remove_all(base);
}

}  // namespace
