// The layout check: every state the gallery knows, at the design size, judged from
// the laid-out tree. Text stays on the stage and in its area, no two texts overlap
// unless the states file says one stands in the other, marks sit centred in their
// gaps, every live control can be reached, and no glyph is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "app/Gallery.h"
#include "app/Headless.h"
#include "app/Script.h"
#include "app/Sections.h"
#include "stage/Button.h"
#include "text/FontHandles.h"
#include "text/Gaps.h"
#include "text/TextBlock.h"

namespace {

// Replays each gallery state in a headless session of its own, flattens what is drawn into a list
// of path, node and matrix, and compares glyph, gap, hit and focus boxes in one coordinate space.
// The plan of states, areas, overlaps and gaps is read once for the suite and shared. The entries
// hold plain pointers into the session's tree, so they last only as long as the tree keeps its
// nodes. That sets the order of the checks: those that only look come first, and the one that
// switches buttons between states comes last. A separate test checks how states are derived from a
// list of sections.
struct Seen {
    std::string path;
    const stage::DisplayObject* node;
    stage::Affine matrix;  // to lesson coordinates
};

// Every node drawn (opacity above zero all the way up), with its path.
void walk(const stage::DisplayObject& n, const std::string& path, const stage::Affine& parent,
          std::vector<Seen>& out) {
    // Returning before the children are reached drops the whole subtree, so a visible text under a
    // parent of zero opacity is not judged.
    if (!(n.alpha() > 0)) return;
    const stage::Affine m = parent * n.localMatrix();
    // A node goes in before its children, so the list runs from parent to child, in child order.
    out.push_back({path, &n, m});
    // The root is walked with an empty path, so its children have bare names such as "ext" and
    // theirs read "Symbol11_19/button_8". Two unnamed siblings of one class share a path.
    const std::string prefix = path.empty() ? "" : path + "/";
    for (const auto& c : n.children())
        walk(*c, prefix + (c->name().empty() ? c->className() : c->name()), m, out);
}

// The ink of a block: each drawn glyph's outline box, in lesson coordinates.
std::optional<stage::Rect> inkOf(const text::TextBlock& t, const stage::Affine& m, int& notdef) {
    // A block with no layout gives no ink, which callers treat as nothing to judge. The notdef
    // count is added to and not reset, so the caller must start it at zero.
    const text::BlockLayout* layout = t.layout();
    if (!layout) return std::nullopt;
    std::optional<stage::Rect> ink;
    for (const auto& line : layout->lines)
        for (const auto& run : line.content.runs) {
            FT_Face face = text::ftFace(*run.font);
            for (const auto& g : run.glyphs) {
                // Glyph 0 is what a font shows for a character it lacks. It is counted before the
                // load, so it counts even when its outline is empty or fails to load.
                if (g.id == 0) ++notdef;
                // Unscaled loading leaves the metrics in font units. The face has one glyph slot
                // that the next load overwrites, so the box must be worked out within this pass.
                if (FT_Load_Glyph(face, g.id, FT_LOAD_NO_SCALE) != 0) continue;
                const auto& gm = face->glyph->metrics;
                if (gm.width == 0 || gm.height == 0) continue;  // a blank
                // Font units to pixels: at size 20 with 2000 units to the em, k is 0.01 and a
                // width of 1200 units becomes 12 pixels.
                const double k = run.size / run.font->unitsPerEm();
                // Bearings rise from the baseline while y grows downwards, hence the subtraction.
                // With a baseline at 100, k of 0.01, a bearing of 1400 and a height of 1600, the
                // box runs from 86 to 102, two pixels below the baseline.
                const stage::Rect r{g.x + gm.horiBearingX * k, g.y - gm.horiBearingY * k,
                                    g.x + (gm.horiBearingX + gm.width) * k,
                                    g.y - (gm.horiBearingY - gm.height) * k};
                ink = stage::unite(ink, m.apply(r));
            }
        }
    // Still empty when no glyph left a mark, as in a block of spaces.
    return ink;
}

std::string str(const stage::Rect& r) {
    std::ostringstream s;
    // With std::fixed this means one digit after the point, so 12.34 prints as 12.3.
    s.precision(1);
    s << std::fixed << "[" << r.x0 << "," << r.y0 << " - " << r.x1 << "," << r.y1 << "]";
    return s.str();
}

// Lesson pixels a label keeps from the edge of its button's face, clear of its border.
constexpr double labelAir = 2;

// True when the shared part is more than `by` wide and more than `by` high. Spans 0 to 10 and 9 to
// 20 share 1, which counts at `by` 0 but not at `by` 1; boxes that merely touch share 0 and do not
// count.
bool intersects(const stage::Rect& a, const stage::Rect& b, double by) {
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > by &&
           std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > by;
}

// Holds the plan in a static member, because the suite's set-up runs once, before there is a
// fixture object to keep it in.
class LayoutCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This session ends with the function while the plan lives on, so the plan must not come
        // to point into the session's library.
        app::HeadlessSession lesson({LESSON_SOURCE_DIR "/assets"});
        auto read = app::readGalleryPlan(LESSON_SOURCE_DIR "/tools/gallery/states.txt", app::lessonSections(),
                                         lesson.session.library());
        ASSERT_TRUE(read) << read.error();
        plan = std::make_unique<app::GalleryPlan>(std::move(*read));
    }
    static std::unique_ptr<app::GalleryPlan> plan;
};
std::unique_ptr<app::GalleryPlan> LayoutCheck::plan;

// A screen added to the sections gets its states with no line of the states file: its
// entry, the menu's controls on it and on the others, and every page of its pager.
TEST(GalleryStates, FollowFromTheSectionsAndTheirPages) {
    app::HeadlessSession lesson({LESSON_SOURCE_DIR "/assets"});
    // A copy, so the extra screen does not reach the lesson's own list, which is used again below.
    std::vector<shell::Section> sections(app::lessonSections().begin(), app::lessonSections().end());
    // The new screen starts as the summary and keeps every field not replaced here.
    shell::Section atlas = *app::sectionNamed("summary");
    atlas.name = "atlas";
    atlas.forward = "button_7";
    atlas.pager = shell::PagerLayout{"atlas", "Symbol1_16", 3, "صفحة"};
    // Placed just before the last entry, so there are screens on both sides of it: the summary,
    // which is earlier, must offer its forward button button_7, and the textbook, which is later,
    // must offer it as a menu item.
    sections.insert(sections.end() - 1, atlas);
    std::set<std::string> ids;
    // The insertion reports false for an id already in the set, so two states with one name are
    // caught here and not merged silently.
    for (const auto& s : app::sectionStates(sections, lesson.session.library()))
        EXPECT_TRUE(ids.insert(s.section + "/" + s.name).second) << s.section << "/" << s.name << " twice";
    for (const char* id :
         {"home/start", "home/three-seconds", "home/button_7-over", "atlas/first-frame",
          "atlas/opening-early", "atlas/opened", "atlas/home-item-down", "atlas/summary-item-over",
          "atlas/button_4-down", "textbook/atlas-item-over", "summary/button_7-down", "atlas/page-03",
          "atlas/page-11", "atlas/next-down", "atlas/previous-over", "quiz/page-02", "quiz/page-21"})
        EXPECT_TRUE(ids.count(id)) << id;
    // Its pager's pages from its first to the clip's last, no more.
    EXPECT_FALSE(ids.count("atlas/page-02"));
    // The first page was given as 3 and the last expected is 11, so 2 and 12 are the nearest ids
    // on either side that must be absent.
    EXPECT_FALSE(ids.count("atlas/page-12"));
    EXPECT_FALSE(ids.count("quiz/page-22"));
    // The summary's pages, reached by Next one at a time.
    const auto states = app::sectionStates(app::lessonSections(), lesson.session.library());
    const auto page = std::find_if(states.begin(), states.end(), [](const app::GalleryState& s) {
        return s.section == "summary" && s.name == "page-04";
    });
    ASSERT_NE(page, states.end());
    // Page 4 is three steps on from page 1, so the click must appear exactly three times among the
    // commands.
    EXPECT_EQ(std::count(page->commands.begin(), page->commands.end(), "click summary/button_22"), 3);
}

TEST_F(LayoutCheck, EveryStateOfTheGallery) {
    // With an empty plan the loop below would pass without having checked anything.
    ASSERT_FALSE(plan->states.empty());
    for (const auto& state : plan->states) {
        const std::string id = state.section + "/" + state.name;
        SCOPED_TRACE(id);
        // A new session for each state, so that pages turned or buttons pressed for one state do
        // not carry over into the next.
        app::HeadlessSession headless(
            {LESSON_SOURCE_DIR "/assets", "Linux", 1, nullptr, LESSON_APPLICATION_DIR});
        // An ASSERT leaves the whole test, so the states after this one go unchecked; the EXPECT
        // checks below report and carry on.
        ASSERT_TRUE(headless.session.start());
        app::ScriptRunner runner(headless);
        for (const auto& c : state.commands) {
            const auto done = runner.run(c);
            ASSERT_TRUE(done) << c << ": " << done.error();
        }
        // The message is built only on failure, when there is at least one line, so front() is not
        // called on an empty list.
        EXPECT_TRUE(headless.diagnostics.lines().empty()) << headless.diagnostics.lines().front();
        stage::Stage& st = headless.stage();
        const stage::Rect onStage{0, 0, st.width(), st.height()};

        std::vector<Seen> nodes;
        if (const stage::DisplayObject* over = st.overlayOpaque() ? st.overlay() : nullptr) {
            // A view over everything hides the tree: only what it shows is judged.
            std::string path;
            // Climbs from the view and puts each name in front, stopping short of the root, which
            // has no parent. The path then has the form walk gives it from the root, and the
            // patterns of the states file match it alike.
            for (const stage::DisplayObject* n = over; n && n->parent(); n = n->parent()) {
                if (!path.empty()) path.insert(0, "/");
                path.insert(0, n->name().empty() ? n->className() : n->name());
            }
            // walk multiplies by the view's own matrix itself, so it is given the parent's; the
            // view's global matrix would apply that step twice.
            walk(*over, path, over->parent() ? over->parent()->globalMatrix() : stage::Affine{}, nodes);
        } else {
            walk(*st.root(), "", {}, nodes);
        }
        struct Ink {
            const Seen* seen;
            stage::Rect rect;
        };
        std::vector<Ink> texts;
        for (const Seen& s : nodes) {
            const auto* t = dynamic_cast<const text::TextBlock*>(s.node);
            if (!t) continue;
            int notdef = 0;
            const auto ink = inkOf(*t, s.matrix, notdef);
            // Checked before the test for being off the stage, so a missing glyph fails even in a
            // text that is put away.
            EXPECT_EQ(notdef, 0) << s.path << " shows a missing glyph";
            // Such a text is also left out of the overlap check, since it does not reach the list
            // of texts.
            if (!ink || !intersects(*ink, onStage, 0)) continue;  // put away off the stage
            EXPECT_TRUE(onStage.contains({ink->x0, ink->y0}) && onStage.contains({ink->x1, ink->y1}))
                << s.path << " runs off the stage: " << str(*ink);
            // There is no break: a text must lie inside each area whose pattern matches it. Half a
            // pixel is forgiven, so for an area starting at 100, ink at 99.6 passes and ink at
            // 99.4 fails.
            for (const auto& area : plan->areas) {
                if (!app::pathMatches(area.pattern, s.path)) continue;
                EXPECT_TRUE(ink->x0 >= area.rect.x0 - 0.5 && ink->y0 >= area.rect.y0 - 0.5 &&
                            ink->x1 <= area.rect.x1 + 0.5 && ink->y1 <= area.rect.y1 + 0.5)
                    << s.path << " " << str(*ink) << " leaves its area " << area.pattern << " "
                    << str(area.rect);
            }
            // Points into nodes, which must not grow or be reordered from here on.
            texts.push_back({&s, *ink});
        }
        // A declared pair holds whichever of its two texts comes first in the tree.
        auto declared = [&](const std::string& a, const std::string& b) {
            for (const auto& o : plan->overlaps)
                if ((app::pathMatches(o.a, a) && app::pathMatches(o.b, b)) ||
                    (app::pathMatches(o.a, b) && app::pathMatches(o.b, a)))
                    return true;
            return false;
        };
        // Starting j after i takes each pair once and keeps a text from being compared with
        // itself. A shared strip of up to one pixel is let through.
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i + 1; j < texts.size(); ++j)
                if (intersects(texts[i].rect, texts[j].rect, 1) &&
                    !declared(texts[i].seen->path, texts[j].seen->path))
                    ADD_FAILURE() << "texts overlap: " << texts[i].seen->path << " " << str(texts[i].rect)
                                  << " and " << texts[j].seen->path << " " << str(texts[j].rect);

        for (const auto& g : plan->gaps) {
            const Seen* mark = nullptr;
            const Seen* sentence = nullptr;
            // The search runs to the end, so when several nodes match a pattern the last one in
            // drawing order is taken.
            for (const Seen& s : nodes) {
                if (app::pathMatches(g.mark, s.path)) mark = &s;
                if (app::pathMatches(g.sentence, s.path)) sentence = &s;
            }
            if (!mark || !sentence) continue;  // not on this screen
            const auto* t = dynamic_cast<const text::TextBlock*>(sentence->node);
            ASSERT_NE(t, nullptr) << g.sentence << " is not a text block";
            const auto found = text::gaps(*t);
            // The index counts from zero and is used on the next line, so a bad one has to end the
            // test here.
            ASSERT_LT(g.index, found.size()) << g.sentence << " has no gap " << g.index;
            const stage::Rect gap = sentence->matrix.apply(found[g.index].rect);
            // The count is ignored here: a mark that is a text was already checked for missing
            // glyphs above.
            int notdef = 0;
            const auto* m = dynamic_cast<const text::TextBlock*>(mark->node);
            std::optional<stage::Rect> ink;
            // A text is measured by its glyphs, a drawn mark by its bounds.
            if (m)
                ink = inkOf(*m, mark->matrix, notdef);
            else if (auto b = mark->node->bounds())
                ink = mark->matrix.apply(*b);
            ASSERT_TRUE(ink) << mark->path << " has no ink";
            EXPECT_TRUE(ink->x0 >= gap.x0 - 1 && ink->x1 <= gap.x1 + 1)
                << mark->path << " " << str(*ink) << " is not inside its gap " << str(gap) << " of "
                << sentence->path;
            // A left mark must have less than half as much space before it as after it. In a gap
            // from 100 to 140, ink from 104 to 120 leaves 4 and 20 and passes, while ink from 112
            // to 128 leaves 12 on both sides and fails. Other marks may have their centre up to
            // two pixels from the gap's.
            if (g.left)
                EXPECT_LT(ink->x0 - gap.x0, 0.5 * (gap.x1 - ink->x1))
                    << mark->path << " is not at the left end of its gap " << str(gap) << " of "
                    << sentence->path;
            else
                EXPECT_NEAR(ink->centre().x, gap.centre().x, 2)
                    << mark->path << " is not centred in its gap " << str(gap) << " of " << sentence->path;
        }

        for (const Seen& s : nodes) {
            const auto* b = dynamic_cast<const stage::Button*>(s.node);
            if (!b || !b->isLive()) continue;
            std::optional<stage::Rect> area;
            // The hit area can be several rectangles; their union is what must fit the stage, and
            // its centre is the point tried below.
            for (const auto& r : b->hitArea()) area = stage::unite(area, r);
            if (!area) continue;
            const stage::Rect hit = s.matrix.apply(*area);
            if (!intersects(hit, onStage, 0)) continue;  // taken out of play
            EXPECT_TRUE(onStage.contains({hit.x0, hit.y0}) && onStage.contains({hit.x1, hit.y1}))
                << s.path << " " << str(hit) << " is partly off the stage";
            // The hit test must return this very button; a different node there would take the
            // pupil's press instead.
            const auto* top = st.hitTest(hit.centre());
            EXPECT_EQ(top, s.node) << s.path << " " << str(hit) << " is covered at its centre by "
                                   << (top ? top->className() : std::string("nothing"));
        }

        // A state that ends on a press shows that control held down, so its down face is what is checked.
        if (const std::string& last = state.commands.back(); last.rfind("press ", 0) == 0) {
            // Cuts off the six characters of "press ", leaving the control's path, which is
            // compared whole and not as a pattern.
            const std::string path = last.substr(6);
            const Seen* pressed = nullptr;
            for (const Seen& s : nodes)
                if (s.path == path) pressed = &s;
            ASSERT_NE(pressed, nullptr) << path << " is not shown";
            const auto* b = dynamic_cast<const stage::Button*>(pressed->node);
            ASSERT_NE(b, nullptr) << path << " is not a button";
            EXPECT_EQ(b->state(), stage::ButtonState::Down) << path << " is not held down";
        }

        // The focus ring lies on the stage and round the control that has the focus.
        if (const auto ring = st.focus().ringArea()) {
            const auto focused = st.focus().current();
            // The area is read through this value below, so a ring without a focused control must
            // stop the test first.
            ASSERT_TRUE(focused) << "a ring " << str(*ring) << " with no live control in it";
            // How far the drawing reaches beyond the ring's rectangle: half the stroke, then the
            // halo. The stage has to hold this larger box.
            const double w = stage::Focus::ringWidth / 2 + stage::Focus::haloWidth;
            EXPECT_TRUE(ring->x0 - w >= 0 && ring->y0 - w >= 0 && ring->x1 + w <= st.width() &&
                        ring->y1 + w <= st.height())
                << "the focus ring " << str(*ring) << " runs off the stage";
            const stage::Rect& a = focused->area;
            EXPECT_TRUE(ring->x0 <= a.x0 && ring->y0 <= a.y0 && ring->x1 >= a.x1 && ring->y1 >= a.y1)
                << "the focus ring " << str(*ring) << " does not go round " << focused->node->name() << " "
                << str(a);
        }

        // Every label inside the face of its button (its shapes and pictures, or else its
        // hit area), in each of its states. Last: a change of state remakes the contents.
        std::vector<Seen> buttons;
        // The buttons are copied out first because setState may replace the parts inside them,
        // after which the entries for those parts must not be used.
        for (const Seen& s : nodes)
            if (dynamic_cast<const stage::Button*>(s.node)) buttons.push_back(s);
        for (const Seen& s : buttons) {
            // walk hands out const nodes, but setState changes the button. The reference cast
            // cannot throw, as the list was filtered by the same type.
            auto& b = const_cast<stage::Button&>(dynamic_cast<const stage::Button&>(*s.node));
            std::optional<stage::Rect> hit;
            for (const auto& r : b.hitArea()) hit = stage::unite(hit, s.matrix.apply(r));
            if (!hit || !intersects(*hit, onStage, 0)) continue;
            const stage::ButtonState was = b.state();
            for (const auto state :
                 {stage::ButtonState::Up, stage::ButtonState::Over, stage::ButtonState::Down}) {
                b.setState(state);
                std::vector<Seen> parts;
                // Walked anew in each state, with the button's path and matrix passed down, so the
                // parts have full paths and lesson coordinates.
                for (const auto& c : b.children())
                    walk(*c, s.path + "/" + (c->name().empty() ? c->className() : c->name()), s.matrix,
                         parts);
                // Built from the parts that are not text and have no children. Counting the label
                // would widen the face to fit it, and no spill would show.
                std::optional<stage::Rect> face;
                for (const Seen& p : parts)
                    if (!dynamic_cast<const text::TextBlock*>(p.node) && p.node->children().empty())
                        if (auto r = p.node->bounds()) face = stage::unite(face, p.matrix.apply(*r));
                if (!face) face = hit;
                for (const Seen& p : parts) {
                    const auto* t = dynamic_cast<const text::TextBlock*>(p.node);
                    int notdef = 0;
                    const auto ink = t ? inkOf(*t, p.matrix, notdef) : std::nullopt;
                    if (!ink) continue;
                    // Clear of the border's line; a caption wholly beside its button is no spill.
                    const stage::Rect room{face->x0 + labelAir, face->y0 + labelAir, face->x1 - labelAir,
                                           face->y1 - labelAir};
                    // With a face from 10 to 90 across, the room is 12 to 88: ink starting at 11
                    // fails, while a caption from 95 to 140 does not meet the face and passes.
                    EXPECT_TRUE(!intersects(*ink, *face, 0) || (ink->x0 >= room.x0 && ink->y0 >= room.y0 &&
                                                                ink->x1 <= room.x1 && ink->y1 <= room.y1))
                        << p.path << " " << str(*ink) << " spills over its button " << str(*face) << " ("
                        << stage::toString(state) << ")";
                }
            }
            // Restores the state the commands left, once the three have been tried.
            b.setState(was);
        }
    }
}

}  // namespace
