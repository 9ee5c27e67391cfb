// The textbook section as a pupil meets it: the viewer module loaded afresh on each
// visit, nine pages stepped with wrap-around and an entrance effect, thumbnails,
// zoom in fixed steps, drag within limits and reset; and broken installs.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LessonFixture.h"
#include "app/Automation.h"
#include "app/ContentFiles.h"
#include "app/Session.h"
#include "stage/Button.h"
#include "stage/Clip.h"
#include "stage/ContentLoader.h"
#include "stage/ImageView.h"
#include "support/Process.h"
#include "text/TextBlock.h"
#include "viewer/Quarnel.h"

namespace {

namespace fs = std::filesystem;

const std::string viewer = "mbk/myLoader/content/";
const std::string moduleFile = QUARNEL_MODULE_FILE;

// The built module in a test's own application folder: a link, or on Windows a copy,
// since mingw's std::filesystem makes no links there.
void placeModule(const fs::path& appDir, const fs::path& dir) {
#if defined(_WIN32)
    fs::copy_file(appDir / moduleFile, dir / moduleFile);
#else
    fs::create_symlink(appDir / moduleFile, dir / moduleFile);
#endif
}

// What a node tells a dump, as plain values.
struct Told : stage::Facts {
    std::map<std::string, std::string> said;
    std::map<std::string, double> counted;
    std::set<std::string> nulls;
    void number(std::string_view k, double v) override { counted[std::string(k)] = v; }
    void flag(std::string_view k, bool v) override { counted[std::string(k)] = v; }
    void text(std::string_view k, std::string_view v) override { said[std::string(k)] = std::string(v); }
    void null(std::string_view k) override { nulls.insert(std::string(k)); }
    void texts(std::string_view, std::span<const std::string>) override {}
    void numbers(std::string_view, std::span<const double>) override {}
    void fields(std::string_view, const std::map<std::string, stage::Field>&) override {}
};

Told told(const stage::DisplayObject& n) {
    Told t;
    n.describe(t);
    return t;
}

class ViewerTest : public LessonTest {
protected:
    void SetUp() override {
        LessonTest::SetUp();
        headless->session.setApplicationDir(appDir);
    }

    void settle() { ASSERT_TRUE(headless->session.settle(std::chrono::seconds(10))); }
    void run(int ticks) { tick(ticks); }
    void enter() {
        click("button_4");
        run(2);
        settle();
        run(1);
    }

    stage::Clip* viewerRoot() { return get<stage::Clip>(viewer.substr(0, viewer.size() - 1)); }
    const stage::DisplayObject* holder() { return find(viewer + "imageHolder"); }
    std::string title() { return get<text::TextBlock>(viewer + "title_txt")->text(); }
    int current() { return int(std::get<double>(viewerRoot()->fields().at("currentImageID"))); }
    void setField(const std::string& name, stage::Field value) {
        viewerRoot()->fields()[name] = std::move(value);
    }
    std::string shownPage() {
        auto* l = get<stage::ContentLoader>(viewer + "imageHolder/imageLoader");
        return l ? l->url() : "";
    }
    // The holder's origin, in lesson coordinates.
    stage::Point holderAt() {
        const auto& t = holder()->transform();
        return holder()->parent()->globalMatrix().apply(stage::Point{t.x, t.y});
    }
    stage::Point lessonPoint(double vx, double vy) {
        return holder()->parent()->globalMatrix().apply(stage::Point{vx, vy});
    }

    fs::path appDir = LESSON_APPLICATION_DIR;
};

TEST_F(ViewerTest, EachVisitLoadsAFreshViewerOnItsFirstPage) {
    click("button_4");
    run(1);
    // The entry returns before the module has arrived: the loader is placed, empty.
    auto* loader = get<stage::ContentLoader>("mbk/myLoader");
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->transform().x, 0);
    EXPECT_EQ(loader->transform().y, 30);
    EXPECT_EQ(loader->transform().scaleX, 0.5);
    EXPECT_EQ(loader->transform().scaleY, 0.5);
    EXPECT_EQ(loader->url(), moduleFile);
    EXPECT_EQ(platform.fullScreenRequests(), 2);
    settle();
    run(1);
    EXPECT_EQ(stage().root()->currentFrame(), 41);
    EXPECT_FALSE(stage().root()->isPlaying());

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        ASSERT_NE(find(viewer + "imageHolder"), nullptr);
        EXPECT_EQ(title(), " ص 179");
        // The title set at run time keeps its stored kerning.
        EXPECT_EQ(get<text::TextBlock>(viewer + "title_txt")->paragraphs()[0].runs[0].format.kerning,
                  text::Kerning::Auto);
        EXPECT_EQ(current(), 0);
        EXPECT_EQ(shownPage(), "tessaly/1.svg");
        const auto& t = holder()->transform();
        EXPECT_EQ(t.scaleX, 2.8);
        EXPECT_EQ(t.scaleY, 2.8);
        EXPECT_EQ(t.x, 400);
        EXPECT_EQ(t.y, 250);
        EXPECT_TRUE(told(*find(viewer + "imageTiles")).nulls.count("selected"));
        // Leave it changed in every way, then go home and come back.
        click(viewer + "next_btn");
        click(viewer + "zoomin");
        const auto at = holderAt();
        stage().pointerDown(at);
        stage().pointerMove({at.x + 30, at.y + 20});
        stage().pointerUp({at.x + 30, at.y + 20});
        run(10);
        click("ret");
        run(1);
        EXPECT_EQ(stage().root()->currentFrame(), 1);
        EXPECT_EQ(find("mbk"), nullptr);
        click("button_4");
        run(2);
        settle();
        run(1);
    }
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
}

TEST_F(ViewerTest, LeavingBeforeTheModuleArrivesLeavesNoTrace) {
    click("button_4");
    run(2);
    click("ret");
    settle();
    run(5);
    EXPECT_EQ(stage().root()->currentFrame(), 1);
    EXPECT_EQ(find("mbk"), nullptr);
    // Coming back still works, and shows exactly one viewer.
    enter();
    EXPECT_EQ(title(), " ص 179");
    EXPECT_EQ(get<stage::DisplayObject>("mbk")->children().size(), 1u);
    EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(ViewerTest, AMissingOrForeignModuleLeavesTheContainerEmptyAndSaysSoOnce) {
    const fs::path dir =
        fs::temp_directory_path() / ("viewer_test_module_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    headless->session.setApplicationDir(dir);
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "foreign" : "missing");
        if (present) std::ofstream(dir / moduleFile) << "not a module";
        diagnostics.clear();
        enter();
        auto* loader = get<stage::ContentLoader>("mbk/myLoader");
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->state(), stage::ContentLoader::State::Failed);
        EXPECT_TRUE(loader->children().empty());
        ASSERT_EQ(diagnostics.lines().size(), 1u);
        EXPECT_NE(diagnostics.lines()[0].find((dir / moduleFile).string()), std::string::npos)
            << diagnostics.lines()[0];
        click("ret");
        run(1);
        EXPECT_EQ(stage().root()->currentFrame(), 1);
    }
    fs::remove_all(dir);
}

TEST_F(ViewerTest, ThePageListItsItemsAndTheStart) {
    enter();
    const auto& f = viewerRoot()->fields();
    EXPECT_EQ(std::get<bool>(f.at("transitionOn")), true);
    EXPECT_EQ(std::get<std::string>(f.at("transitionType")), "Fade");
    EXPECT_EQ(std::get<std::string>(f.at("hardcodedXML")),
              "<photos><image title=' ص 179'>1.svg</image><image title='ص 180'>2.svg</image>"
              "<image title=' ص 181'>3.svg</image><image title='ص 182'>4.svg</image>"
              "<image title='ص 183'>5.svg</image><image title='ص 184'>6.svg</image>"
              "<image title='ص 185'>7.svg</image><image title='ص 186'>8.svg</image>"
              "<image title='ص 187'>9.svg</image></photos>");
    const std::string items = std::get<std::string>(f.at("imageDP"));
    EXPECT_NE(items.find("{label: \" ص 181\", source: \"tessaly/3.svg\", imgID: 2}"), std::string::npos)
        << items;
    EXPECT_NE(items.find("{label: \"ص 187\", source: \"tessaly/9.svg\", imgID: 8}"), std::string::npos)
        << items;
    // One tile per item, with its label and a reduced picture of its page.
    for (int i = 1; i <= 9; ++i) {
        const std::string tile = viewer + "imageTiles/tile" + std::to_string(i);
        EXPECT_EQ(get<text::TextBlock>(tile + "/label")->text(),
                  (i == 1 || i == 3 ? " " : "") + std::string("ص ") + std::to_string(178 + i));
        auto* thumb = get<stage::ContentLoader>(tile + "/thumb");
        EXPECT_EQ(thumb->url(), "tessaly/" + std::to_string(i) + ".svg");
        EXPECT_EQ(thumb->state(), stage::ContentLoader::State::Loaded);
    }
    // The controls are live; mn and norm are there and inert.
    for (const char* b : {"next_btn", "prev_btn", "zoomin", "zoomout2", "normals"})
        EXPECT_TRUE(get<stage::Button>(viewer + b)->isLive()) << b;
    for (const char* b : {"mn", "norm"}) EXPECT_FALSE(get<stage::Button>(viewer + b)->isLive()) << b;
    EXPECT_TRUE(get<stage::Button>(viewer + "normals")->hasHandler(stage::ButtonEvent::Press));
}

TEST_F(ViewerTest, StepsWrapBothWaysAndATileThenNextGoesOn) {
    enter();
    click(viewer + "prev_btn");
    EXPECT_EQ(current(), 8);
    EXPECT_EQ(title(), "ص 187");
    EXPECT_EQ(shownPage(), "tessaly/9.svg");
    click(viewer + "next_btn");
    EXPECT_EQ(title(), " ص 179");
    for (const char* step : {"next_btn", "prev_btn"}) {
        click(viewer + "next_btn");
        click(viewer + "next_btn");
        for (int i = 0; i < 9; ++i) click(viewer + step);
        EXPECT_EQ(current(), 2) << step;
        EXPECT_EQ(title(), " ص 181") << step;
        click(viewer + "prev_btn");
        click(viewer + "prev_btn");
    }
    // After quick steps the last page asked for is the one that shows.
    settle();
    run(1);
    EXPECT_EQ(get<stage::ContentLoader>(viewer + "imageHolder/imageLoader")->state(),
              stage::ContentLoader::State::Loaded);
    EXPECT_EQ(shownPage(), "tessaly/1.svg");

    run(10);
    click(viewer + "imageTiles/tile5");
    EXPECT_EQ(title(), "ص 183");
    EXPECT_TRUE(told(*holder()).nulls.count("effect")) << "a tile plays no effect";
    EXPECT_EQ(told(*find(viewer + "imageTiles")).counted["selected"], 4);
    click(viewer + "next_btn");
    EXPECT_EQ(title(), "ص 184");
    EXPECT_EQ(told(*find(viewer + "imageTiles")).counted["selected"], 4) << "Next leaves the mark alone";
}

TEST_F(ViewerTest, ZoomTakesTheTenLevelsAndStopsAtItsEnds) {
    enter();
    auto scale = [&] { return holder()->transform().scaleY; };
    for (int i = 0; i < 7; ++i) click(viewer + "zoomin");
    EXPECT_NEAR(scale(), 5.8, 1e-9);
    std::vector<double> levels;
    for (int i = 0; i < 10; ++i) {
        levels.push_back(scale());
        click(viewer + "zoomout2");
    }
    const std::vector<double> expected = {5.8, 5.3, 4.8, 4.3, 3.8, 3.3, 2.8, 2.3, 1.8, 1.3};
    ASSERT_EQ(levels.size(), expected.size());
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], expected[i], 1e-9) << i;
    EXPECT_NEAR(scale(), 1.3, 1e-9);
    EXPECT_EQ(holder()->transform().scaleX, holder()->transform().scaleY);
    for (int i = 0; i < 9; ++i) click(viewer + "zoomin");
    EXPECT_NEAR(scale(), 5.8, 1e-9);
}

TEST_F(ViewerTest, DragsKeepTheOriginWithinLimitsAtPressAndRelease) {
    enter();
    struct Case {
        const char* what;
        double toX, toY;  // where the origin is dragged, viewer coordinates
        double endX, endY;
    };
    const Case cases[] = {
        {"beyond", 900, 20, 700, 100}, {"within", 520, 330, 520, 330}, {"still", 400, 250, 400, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        click(viewer + "normals");
        const auto from = holderAt();
        // Pressed a little off the origin, so the grab offset counts.
        const stage::Point grab{from.x + 12, from.y - 9};
        stage().pointerMove(grab);
        stage().pointerDown(grab);
        EXPECT_EQ(stage().cursor(), stage::Cursor::Hand);
        const auto to = lessonPoint(c.toX, c.toY);
        stage().pointerMove({to.x + 12, to.y - 9});
        // No limits while the button is held.
        EXPECT_NEAR(holder()->transform().x, c.toX, 1e-9);
        EXPECT_NEAR(holder()->transform().y, c.toY, 1e-9);
        stage().pointerUp({to.x + 12, to.y - 9});
        EXPECT_NEAR(holder()->transform().x, c.endX, 1e-9);
        EXPECT_NEAR(holder()->transform().y, c.endY, 1e-9);
        EXPECT_EQ(holder()->transform().scaleX, 2.8);
        EXPECT_EQ(told(*holder()).counted["dragging"], 0);
    }
    // Released far away, over another control: the drag still ends there.
    const auto from = holderAt();
    stage().pointerDown(from);
    const stage::Point ret = app::pointAt(*find("ret")).value();
    stage().pointerMove(ret);
    stage().pointerUp(ret);
    EXPECT_EQ(told(*holder()).counted["dragging"], 0);
    EXPECT_EQ(holder()->transform().x, 100);
    EXPECT_EQ(stage().root()->currentFrame(), 41) << "the release did not click what it landed on";
    // Zoom keeps the position.
    click(viewer + "zoomin");
    EXPECT_EQ(holder()->transform().x, 100);
}

TEST_F(ViewerTest, ResetActsOnThePress) {
    enter();
    click(viewer + "zoomin");
    const auto at = holderAt();
    stage().pointerDown(at);
    stage().pointerMove({at.x - 40, at.y + 40});
    stage().pointerUp({at.x - 40, at.y + 40});
    const stage::Point reset = app::pointAt(*find(viewer + "normals")).value();
    stage().pointerMove(reset);
    stage().pointerDown(reset);
    EXPECT_EQ(holder()->transform().scaleY, 2.8);
    EXPECT_EQ(holder()->transform().x, 400);
    EXPECT_EQ(holder()->transform().y, 250);
    stage().pointerMove({10, 10});
    stage().pointerUp({10, 10});
    EXPECT_EQ(holder()->transform().x, 400);
    EXPECT_EQ(title(), " ص 179");
}

TEST_F(ViewerTest, EveryEffectRunsItsQuarterSecondAndEndsFullyShown) {
    enter();
    render::Renderer& renderer = headless->session.renderer();
    renderer.resize(1024, 768);
    std::vector<std::vector<unsigned char>> halfway;
    for (const char* name :
         {"Blinds", "Fade", "Fly", "Iris", "Photo", "PixelDissolve", "Rotate", "Squeeze", "Wipe", "Zoom"}) {
        SCOPED_TRACE(name);
        setField("transitionType", std::string(name));
        click(viewer + "next_btn");
        settle();
        Told start = told(*holder());
        EXPECT_EQ(start.said["effect"], name);
        EXPECT_EQ(start.counted["effectProgress"], 0);
        run(3);
        EXPECT_EQ(told(*holder()).counted["effectProgress"], 0.5);
        renderer.render(stage());
        halfway.emplace_back(renderer.pixels(),
                             renderer.pixels() + std::ptrdiff_t(renderer.stride()) * renderer.height());
        run(3);
        EXPECT_TRUE(told(*holder()).nulls.count("effect"));
        EXPECT_EQ(holder()->alpha(), 1);
        EXPECT_EQ(holder()->transform().scaleX, 2.8) << "effects leave the user's zoom alone";
        EXPECT_EQ(holder()->transform().x, 400);
    }
    // Real and distinct: no two look alike half-way.
    for (std::size_t a = 0; a < halfway.size(); ++a)
        for (std::size_t b = a + 1; b < halfway.size(); ++b)
            EXPECT_NE(halfway[a], halfway[b]) << a << " " << b;
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ViewerTest, RandomFollowsItsUnevenDistribution) {
    enter();
    setField("transitionType", std::string("Random"));
    std::map<std::string, int> count;
    constexpr int steps = 1800;
    for (int i = 0; i < steps; ++i) {
        click(viewer + "next_btn");
        ++count[told(*holder()).said["effect"]];
    }
    // Chi-square against 1/18 for Blinds and Zoom, 1/9 for the other eight (9 degrees of freedom).
    double chi = 0;
    for (const auto name :
         {"Blinds", "Fade", "Fly", "Iris", "Photo", "PixelDissolve", "Rotate", "Squeeze", "Wipe", "Zoom"}) {
        const std::string n = name;
        const double expected = steps * (n == "Blinds" || n == "Zoom" ? 1.0 / 18 : 1.0 / 9);
        chi += std::pow(count[n] - expected, 2) / expected;
    }
    EXPECT_EQ(count.size(), 10u);
    EXPECT_LT(chi, 27.88) << "p < 0.001";
    EXPECT_LT(count["Blinds"], count["Fade"]);
    EXPECT_LT(count["Zoom"], count["Wipe"]);
}

TEST_F(ViewerTest, AnUnknownEffectIsLoggedAndThePageStillChanges) {
    enter();
    setField("transitionType", std::string("fade"));
    click(viewer + "next_btn");
    click(viewer + "prev_btn");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error - transitionType not recognized",
                                                     "error - transitionType not recognized"}));
    EXPECT_EQ(title(), " ص 179");
    EXPECT_TRUE(told(*holder()).nulls.count("effect"));
    setField("transitionOn", false);
    setField("transitionType", std::string("Fade"));
    click(viewer + "next_btn");
    EXPECT_EQ(title(), "ص 180");
    EXPECT_TRUE(told(*holder()).nulls.count("effect"));
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(ViewerTest, BrokenPageFilesLeaveThePageAreaEmptyAndSaySoOnce) {
    const fs::path dir =
        fs::temp_directory_path() / ("viewer_test_pages_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tessaly");
    placeModule(appDir, dir);
    for (int n : {1, 5, 6, 7, 8, 9})
        fs::copy_file(appDir / "tessaly" / (std::to_string(n) + ".svg"),
                      dir / "tessaly" / (std::to_string(n) + ".svg"));
    // 2.svg is missing.
    std::ofstream(dir / "tessaly" / "3.svg") << "<svg width='600' height='848'><rect";
    std::ofstream(dir / "tessaly" / "4.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='9000000' "
                                                "height='9000000'><rect width='10' height='10'/></svg>";
    headless->session.setApplicationDir(dir);
    enter();
    // Each tile tells as much as the page area: the broken pages' thumbnails say they failed.
    for (int tile = 1; tile <= 9; ++tile) {
        SCOPED_TRACE(tile);
        const auto* fault = find(viewer + "imageTiles/tile" + std::to_string(tile) + "/thumbFault");
        ASSERT_NE(fault, nullptr);
        const auto* thumb =
            get<stage::ContentLoader>(viewer + "imageTiles/tile" + std::to_string(tile) + "/thumb");
        const bool failed = tile >= 2 && tile <= 4;
        EXPECT_EQ(thumb->state(),
                  failed ? stage::ContentLoader::State::Failed : stage::ContentLoader::State::Loaded);
        EXPECT_EQ(fault->alpha(), failed ? 1 : 0);
    }
    const struct {
        const char* title;
        const char* file;
    } broken[] = {{"ص 180", "2.svg"}, {" ص 181", "3.svg"}, {"ص 182", "4.svg"}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.file);
        click(viewer + "next_btn");
        settle();
        run(1);
        EXPECT_EQ(title(), b.title);
        auto* loader = get<stage::ContentLoader>(viewer + "imageHolder/imageLoader");
        EXPECT_EQ(loader->state(), stage::ContentLoader::State::Failed);
        EXPECT_TRUE(loader->children().empty());
        // Its thumbnail read it first: one line for both.
        std::size_t told = 0;
        for (const auto& l : diagnostics.lines()) told += l.find(b.file) != std::string::npos;
        EXPECT_EQ(told, 1u);
    }
    // The viewer stays usable.
    click(viewer + "imageTiles/tile1");
    settle();
    run(1);
    EXPECT_EQ(get<stage::ContentLoader>(viewer + "imageHolder/imageLoader")->state(),
              stage::ContentLoader::State::Loaded);
    click("ret");
    run(1);
    fs::remove_all(dir);
}

}  // namespace

namespace {

// Pages come from their previews when shipped (a PNG at the height shown), while
// the vector page stays the source: a broken page or preview is told all the same.
TEST_F(ViewerTest, PreviewsStandInForTheirPagesAndBrokenOnesAreTold) {
    const fs::path dir =
        fs::temp_directory_path() / ("viewer_test_previews_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tessaly" / "previews");
    placeModule(appDir, dir);
    for (int n : {1, 2, 3})
        fs::copy_file(appDir / "tessaly" / (std::to_string(n) + ".svg"),
                      dir / "tessaly" / (std::to_string(n) + ".svg"));
    fs::copy_file(appDir / "tessaly" / "previews" / "1-1400.png",
                  dir / "tessaly" / "previews" / "1-1400.png");
    std::ofstream(dir / "tessaly" / "previews" / "2-1400.png") << "\x89PNG\r\n\x1a\n garbage";
    fs::copy_file(appDir / "tessaly" / "previews" / "1-1400.png",
                  dir / "tessaly" / "previews" / "3-1400.png");
    fs::resize_file(dir / "tessaly" / "3.svg", fs::file_size(dir / "tessaly" / "3.svg") / 2);
    headless->session.setApplicationDir(dir);
    diagnostics.clear();
    enter();
    EXPECT_EQ(get<stage::ContentLoader>(viewer + "imageHolder/imageLoader")->state(),
              stage::ContentLoader::State::Loaded);
    // A broken preview is told and its intact page drawn instead; a broken page fails.
    for (const auto& [file, state] : {std::pair{"2-1400.png", stage::ContentLoader::State::Loaded},
                                      std::pair{"3.svg", stage::ContentLoader::State::Failed}}) {
        SCOPED_TRACE(file);
        const auto before = diagnostics.lines().size();
        click(viewer + "next_btn");
        settle();
        run(1);
        EXPECT_EQ(get<stage::ContentLoader>(viewer + "imageHolder/imageLoader")->state(), state);
        std::size_t told = 0;
        for (std::size_t i = before; i < diagnostics.lines().size(); ++i)
            told += diagnostics.lines()[i].find(file) != std::string::npos;
        EXPECT_EQ(told, 1u);
    }
    click("ret");
    run(1);
    fs::remove_all(dir);
}

// A list of 900 pages costs what it shows: only the tiles its panel holds are made,
// each loading its thumbnail, and the steps reach every page, the mark of the page
// shown leaving the panel while that page has no tile.
TEST_F(ViewerTest, ALongListMakesOnlyTheTilesItsPanelHolds) {
    headless->session.setApplicationDir(LESSON_LONG_LIST_DIR);
    enter();
    settle();
    const auto* tiles = find(viewer + "imageTiles");
    ASSERT_NE(tiles, nullptr);
    int made = 0;
    for (const auto& c : tiles->children())
        if (c->name().starts_with("tile")) ++made;
    EXPECT_EQ(made, 9);
    for (int i = 1; i <= 9; ++i) {
        auto* thumb = get<stage::ContentLoader>(viewer + "imageTiles/tile" + std::to_string(i) + "/thumb");
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->state(), stage::ContentLoader::State::Loaded);
    }
    EXPECT_EQ(title(), "ص 179");
    const auto mark = [&] { return find(viewer + "imageTiles/current")->transform(); };
    click(viewer + "prev_btn");
    EXPECT_EQ(current(), 899);
    EXPECT_EQ(title(), "ص 1078");
    EXPECT_EQ(shownPage(), "tessaly/9.svg");
    EXPECT_EQ(mark().x, -800);
    click(viewer + "next_btn");
    click(viewer + "next_btn");
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(mark().x, find(viewer + "imageTiles/tile2")->transform().x);
    EXPECT_EQ(mark().y, find(viewer + "imageTiles/tile2")->transform().y);
    settle();
    run(1);
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
}

// A page stepped back to is the picture decoded before while the holder keeps it, and
// is decoded anew once it has gone from the kept pages or its preview has changed.
TEST_F(ViewerTest, APageSteppedBackToIsNotDecodedAgain) {
    const fs::path dir =
        fs::temp_directory_path() / ("viewer_test_kept_" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    placeModule(appDir, dir);
    fs::copy(appDir / "tessaly", dir / "tessaly", fs::copy_options::recursive);
    headless->session.setApplicationDir(dir);
    enter();
    // Held weakly, so that a picture decoded anew can never be taken for one freed before it.
    const auto shown = [&]() -> std::shared_ptr<const stage::Image> {
        const auto* view =
            dynamic_cast<const stage::ImageView*>(find(viewer + "imageHolder/imageLoader/content"));
        return view ? view->sharedImage() : nullptr;
    };
    const auto step = [&](const char* button) {
        click(viewer + button);
        settle();
        run(1);
    };
    const std::weak_ptr<const stage::Image> first = shown();
    ASSERT_FALSE(first.expired());
    step("next_btn");
    ASSERT_NE(shown(), nullptr);
    EXPECT_NE(shown(), first.lock());
    step("prev_btn");
    EXPECT_EQ(shown(), first.lock());
    // Page 1 is kept with page 2 until page 3 pushes it out.
    for (int i = 0; i < 2; ++i) step("next_btn");
    EXPECT_TRUE(first.expired());
    for (int i = 0; i < 2; ++i) step("prev_btn");
    EXPECT_NE(shown(), nullptr);
    // A preview written since its page was decoded is read again.
    const std::weak_ptr<const stage::Image> again = shown();
    step("next_btn");
    const fs::path preview = dir / "tessaly" / "previews" / "1-1400.png";
    fs::last_write_time(preview, fs::last_write_time(preview) + std::chrono::seconds(2));
    step("prev_btn");
    EXPECT_TRUE(again.expired() || shown() != again.lock());
    EXPECT_NE(shown(), nullptr);
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
    click("ret");
    run(1);
    fs::remove_all(dir);
}

// The holder keeps the page shown and the one before it, and a step forward lets the
// older go before the next page is read: at most two decoded pages at any time, never
// a third being decoded on top of them.
TEST_F(ViewerTest, APageIsNeverDecodedOnTopOfTwoKept) {
    enter();
    const auto shown = [&]() -> std::shared_ptr<const stage::Image> {
        const auto* view =
            dynamic_cast<const stage::ImageView*>(find(viewer + "imageHolder/imageLoader/content"));
        return view ? view->sharedImage() : nullptr;
    };
    const std::weak_ptr<const stage::Image> first = shown();
    ASSERT_FALSE(first.expired());
    click(viewer + "next_btn");
    settle();
    run(1);
    const std::weak_ptr<const stage::Image> second = shown();
    ASSERT_FALSE(second.expired());
    ASSERT_FALSE(first.expired()) << "the page before the one shown is kept";
    click(viewer + "next_btn");
    // The third page read, not yet delivered.
    ASSERT_TRUE(headless->session.work().waitUntilCompleted(std::chrono::seconds(10)));
    EXPECT_TRUE(first.expired()) << "three decoded pages held at once";
    EXPECT_FALSE(second.expired());
    settle();
    run(1);
    EXPECT_FALSE(second.expired());
    EXPECT_NE(shown(), second.lock());
    EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines().front();
}

}  // namespace

namespace {

// A frame's pixel as one number, at lesson coordinates of a 1024x768 frame.
std::uint32_t pixelAt(const render::Renderer& r, double x, double y) {
    return reinterpret_cast<const std::uint32_t*>(r.pixels() + std::ptrdiff_t(y) * r.stride())[int(x)];
}

// The share of a rectangle's pixels that two frames have alike.
double alike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, const stage::Rect& r) {
    long same = 0, all = 0;
    for (int y = int(r.y0); y < int(r.y1); ++y)
        for (int x = int(r.x0); x < int(r.x1); ++x, ++all) same += a[y * 1024 + x] == b[y * 1024 + x];
    return all ? double(same) / double(all) : 0;
}

std::vector<std::uint32_t> frameOf(render::Renderer& r, const stage::Stage& st) {
    r.render(st);
    std::vector<std::uint32_t> out(std::size_t(1024) * 768);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) out[y * 1024 + x] = pixelAt(r, x, y);
    return out;
}

}  // namespace

// The book is Arabic: tiles run right to left in rows from the top, and the effects
// that travel bring the next page in from the right.
TEST_F(ViewerTest, TilesAndTravellingEffectsGoRightToLeft) {
    enter();
    std::vector<stage::Point> at;
    for (int i = 1; i <= 9; ++i) {
        const auto* tile = find(viewer + "imageTiles/tile" + std::to_string(i));
        ASSERT_NE(tile, nullptr) << i;
        at.push_back(tile->globalMatrix().apply(stage::Point{0, 0}));
    }
    for (std::size_t i = 1; i < at.size(); ++i) {
        if (i % 3 == 0) {
            EXPECT_GT(at[i].y, at[i - 1].y) << "tile " << i + 1 << " opens a lower row";
            EXPECT_NEAR(at[i].x, at[0].x, 0.01) << "tile " << i + 1 << " starts its row at the right";
        } else {
            EXPECT_LT(at[i].x, at[i - 1].x) << "tile " << i + 1 << " stands left of tile " << i;
            EXPECT_EQ(at[i].y, at[i - 1].y);
        }
    }

    run(45);  // the section's opening
    render::Renderer& r = headless->session.renderer();
    r.resize(1024, 768);
    const auto* pageLoader = find(viewer + "imageHolder/imageLoader");
    const stage::Rect page = pageLoader->globalMatrix().apply(*pageLoader->bounds());
    const double w = page.width() / 4;
    const stage::Rect left{page.x0 + 1, page.y0 + 1, page.x0 + w, page.y1 - 1},
        right{page.x1 - w, page.y0 + 1, page.x1 - 1, page.y1 - 1};
    for (const char* name : {"Wipe", "Fly"}) {
        SCOPED_TRACE(name);
        setField("transitionType", std::string(name));
        click(viewer + "next_btn");
        settle();
        run(2);
        const auto during = frameOf(r, stage());
        run(6);
        ASSERT_TRUE(told(*holder()).nulls.count("effect"));
        const auto rest = frameOf(r, stage());
        // Bare: the page area's own ground, which the page has not reached yet.
        const std::uint32_t ground = during[int(left.y0) * 1024 + int(left.x0)];
        const auto inked = [&](const std::vector<std::uint32_t>& f, const stage::Rect& q) {
            long n = 0;
            for (int y = int(q.y0); y < int(q.y1); ++y)
                for (int x = int(q.x0); x < int(q.x1); ++x) n += f[y * 1024 + x] != ground;
            return n;
        };
        EXPECT_EQ(inked(during, left), 0) << "the left of the page shows first";
        EXPECT_GT(inked(rest, left), 100) << "the page at rest is not bare on the left";
        if (std::string(name) == "Wipe")
            EXPECT_GT(inked(during, right), inked(rest, right) / 2) << "the right is not uncovered first";
        else
            EXPECT_LT(alike(during, rest, right), 0.9) << "the page is already at rest";
    }
}

// Loads that complete out of order: only the last one asked for is built and shown,
// whichever completes last, and a loader that is gone drops what still arrives for it.
TEST(StaleLoads, OnlyTheLastRequestIsShownWhateverOrderTheyComplete) {
    // Each file is read only once the test releases it, in any order.
    struct Gate : stage::ContentSource {
        std::mutex m;
        std::condition_variable cv;
        std::set<std::string> released, reading;
        std::vector<std::string> built;  // main thread only
        stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest& r,
                                                                  std::stop_token) override {
            std::unique_lock lock(m);
            reading.insert(r.url);
            cv.notify_all();
            cv.wait(lock, [&] { return released.count(r.url) > 0; });
            struct Named : stage::LoadedContent {
                Gate* gate;
                std::string url;
                std::unique_ptr<stage::DisplayObject> build(stage::Stage& st,
                                                            const std::optional<stage::Rect>&) override {
                    gate->built.push_back(url);
                    return std::make_unique<stage::Container>(st, std::make_shared<stage::ClipDef>());
                }
            };
            auto n = std::make_unique<Named>();
            n->gate = this;
            n->url = r.url;
            return std::unique_ptr<stage::LoadedContent>(std::move(n));
        }
        // Until the worker is inside the read of `url`, so that replacing it cannot skip it.
        void awaitReading(const std::string& url) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return reading.count(url) > 0; });
        }
        void release(const std::string& url) {
            {
                std::lock_guard lock(m);
                released.insert(url);
            }
            cv.notify_all();
        }
    } gate;
    stage::WorkQueue work(4);
    // Delivers until only `left` loads are under way.
    const auto until = [&](std::size_t left) {
        for (int i = 0; i < 5000 && work.underWay() > left; ++i) {
            work.deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        work.deliver();
        return work.underWay() == left;
    };
    stage::Library lib;
    auto def = std::make_shared<stage::ClipDef>();
    def->className = "Root";
    lib.addClip(def);
    stage::Services services;
    services.work = &work;
    services.content = &gate;
    stage::Stage st(lib, services, 100, 100);
    ASSERT_TRUE(st.start("Root"));
    auto loader = std::make_unique<stage::ContentLoader>(st);
    for (const auto& order : std::vector<std::vector<std::string>>{{"b", "a"}, {"a", "b"}}) {
        SCOPED_TRACE(order.front() + " completes first");
        gate.released.clear();
        gate.reading.clear();
        gate.built.clear();
        loader->load({"a"});
        gate.awaitReading("a");
        loader->load({"b"});
        gate.awaitReading("b");
        gate.release(order[0]);
        ASSERT_TRUE(until(1));
        gate.release(order[1]);
        ASSERT_TRUE(until(0));
        EXPECT_EQ(gate.built, std::vector<std::string>{"b"});
        EXPECT_EQ(loader->url(), "b");
        EXPECT_EQ(loader->state(), stage::ContentLoader::State::Loaded);
        EXPECT_EQ(loader->children().size(), 1u);
    }
    // Gone before its load arrives: nothing is built for it.
    gate.built.clear();
    loader->load({"c"});
    gate.awaitReading("c");
    loader.reset();
    gate.release("c");
    ASSERT_TRUE(until(0));
    EXPECT_TRUE(gate.built.empty());
}

// The frame that receives the module builds the viewer and asks for its pages and
// thumbnails, but reads and decodes none of them itself, at 4K as anywhere: with every
// page's read held back on the workers, that frame and its present are done, the pages
// are on their way, and they show once their reads are let go.
TEST(ViewerEntry, TheFrameThatReceivesTheModuleDecodesNoPage) {
    struct Held : stage::ContentSource {
        app::ContentFiles files{LESSON_APPLICATION_DIR, LESSON_SOURCE_DIR "/assets"};
        const std::thread::id main = std::this_thread::get_id();
        std::atomic<int> onMain = 0, pagesRead = 0;
        std::mutex m;
        std::condition_variable cv;
        bool let = false;
        stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest& r,
                                                                  std::stop_token stop) override {
            if (std::this_thread::get_id() == main) {
                ++onMain;  // refused, not held: held here the test itself would hang
                return stage::Error{r.url + ": read on the main thread"};
            }
            if (r.kind == stage::LoadRequest::Kind::Page) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return let; });
                ++pagesRead;
            }
            return files.open(r, stop);
        }
        void letGo() {
            {
                std::lock_guard lock(m);
                let = true;
            }
            cv.notify_all();
        }
    } held;
    stage::WorkQueue work(4);
    app::RecordingDiagnostics told;
    app::RecordingSound sound([] { return std::uint64_t(0); });
    app::RecordingPlatform platform("Linux");
    app::RecordingLog log;
    app::SeededRandom random(1);
    {
        app::Session session(LESSON_SOURCE_DIR "/assets", {.sound = &sound,
                                                           .platform = &platform,
                                                           .log = &log,
                                                           .random = &random,
                                                           .diagnostics = &told,
                                                           .work = &work,
                                                           .content = &held});
        ASSERT_TRUE(session.start());
        session.renderer().resize(3840, 2160);
        (void)session.present(app::Session::Redraw::Whole);
        session.stage().root()->gotoAndPlay("rr4");
        const auto viewerRoot = [&] { return bool(app::findPath(session.stage(), viewer + "imageHolder")); };
        for (int i = 0; i < 5000 && !viewerRoot(); ++i) {
            session.advance();
            (void)session.present();
            if (!viewerRoot()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(viewerRoot()) << (told.lines().empty() ? "no viewer" : told.lines().front());
        session.advance();
        (void)session.present();
        EXPECT_EQ(held.onMain, 0);
        EXPECT_EQ(held.pagesRead, 0);
        const auto* page = dynamic_cast<const stage::ContentLoader*>(
            app::findPath(session.stage(), viewer + "imageHolder/imageLoader").value());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->state(), stage::ContentLoader::State::Loading);
        held.letGo();
        ASSERT_TRUE(session.settle(std::chrono::seconds(10)));
        EXPECT_EQ(page->state(), stage::ContentLoader::State::Loaded);
        EXPECT_EQ(held.pagesRead, 10);  // the page and its nine thumbnails
        EXPECT_EQ(held.onMain, 0);
        EXPECT_TRUE(told.lines().empty()) << told.lines().front();
    }
}

// The page the viewer opens on is the first load it asks for: with one worker, which
// takes loads in the order they come, its decode waits behind no thumbnail.
TEST(ViewerEntry, TheFirstPageIsReadBeforeTheThumbnails) {
    struct Order : stage::ContentSource {
        app::ContentFiles files{LESSON_APPLICATION_DIR, LESSON_SOURCE_DIR "/assets"};
        std::mutex m;
        std::vector<std::string> pages;  // url@height, in the order they were read
        stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest& r,
                                                                  std::stop_token stop) override {
            if (r.kind == stage::LoadRequest::Kind::Page) {
                std::lock_guard lock(m);
                pages.push_back(r.url + "@" + std::to_string(r.pixelHeight));
            }
            return files.open(r, stop);
        }
    } order;
    stage::WorkQueue work(1);
    app::RecordingDiagnostics told;
    app::RecordingSound sound([] { return std::uint64_t(0); });
    app::RecordingPlatform platform("Linux");
    app::RecordingLog log;
    app::SeededRandom random(1);
    app::Session session(LESSON_SOURCE_DIR "/assets", {.sound = &sound,
                                                       .platform = &platform,
                                                       .log = &log,
                                                       .random = &random,
                                                       .diagnostics = &told,
                                                       .work = &work,
                                                       .content = &order});
    ASSERT_TRUE(session.start());
    session.stage().root()->gotoAndPlay("rr4");
    for (int i = 0; i < 50; ++i) {
        session.advance();
        ASSERT_TRUE(session.settle(std::chrono::seconds(10)));
    }
    std::lock_guard lock(order.m);
    // The page, its nine thumbnails, and the reading view's drawing of the page read next.
    ASSERT_GE(order.pages.size(), 10u) << (told.lines().empty() ? "" : told.lines().front());
    EXPECT_EQ(order.pages.front(), "tessaly/1.svg@1400");
    EXPECT_TRUE(told.lines().empty()) << told.lines().front();
}

// A page pushed out of those kept is freed on a worker, not by the step that pushes it
// out nor in the frame that shows the next one: with the one worker held, the step to
// page 3 leaves page 1's raster there; let go, the worker frees it and reads page 3.
TEST(ViewerSteps, APagePushedOutIsFreedOnAWorker) {
    app::ContentFiles files{LESSON_APPLICATION_DIR, LESSON_SOURCE_DIR "/assets"};
    stage::WorkQueue work(1);
    app::RecordingDiagnostics told;
    app::RecordingSound sound([] { return std::uint64_t(0); });
    app::RecordingPlatform platform("Linux");
    app::RecordingLog log;
    app::SeededRandom random(1);
    app::Session session(LESSON_SOURCE_DIR "/assets", {.sound = &sound,
                                                       .platform = &platform,
                                                       .log = &log,
                                                       .random = &random,
                                                       .diagnostics = &told,
                                                       .work = &work,
                                                       .content = &files});
    ASSERT_TRUE(session.start());
    session.renderer().resize(1024, 768);
    (void)session.present(app::Session::Redraw::Whole);
    session.stage().root()->gotoAndPlay("rr4");
    const auto shown = [&]() -> std::shared_ptr<const stage::Image> {
        auto n = app::findPath(session.stage(), viewer + "imageHolder/imageLoader/content");
        const auto* view = n ? dynamic_cast<const stage::ImageView*>(*n) : nullptr;
        return view ? view->sharedImage() : nullptr;
    };
    const auto settle = [&] {
        ASSERT_TRUE(session.settle(std::chrono::seconds(10)));
        session.advance();
    };
    for (int i = 0; i < 5000 && !shown(); ++i) {
        settle();
        if (!shown()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::weak_ptr<const stage::Image> first = shown();
    ASSERT_FALSE(first.expired()) << (told.lines().empty() ? "no page" : told.lines().front());
    const auto next = [&] {
        auto n = app::findPath(session.stage(), viewer + "next_btn");
        ASSERT_TRUE(n) << n.error();
        app::clickAt(session.stage(), app::pointAt(**n).value());
    };
    next();
    settle();
    const std::weak_ptr<const stage::Image> second = shown();
    ASSERT_TRUE(work.waitUntilCompleted(std::chrono::seconds(10)));
    std::mutex m;
    std::condition_variable cv;
    bool let = false;
    work.submit("held", [&](const std::stop_token&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return let; });
        return stage::WorkQueue::Delivery{};
    });
    next();
    session.advance();
    EXPECT_FALSE(first.expired());
    {
        std::lock_guard lock(m);
        let = true;
    }
    cv.notify_all();
    settle();
    const auto third = shown();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second.lock());
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(told.lines().empty()) << told.lines().front();
}
