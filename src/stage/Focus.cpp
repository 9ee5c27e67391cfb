/*
 * Keeps the keyboard focus on one control, turns keys into focus moves, clicks and bound
 * shortcuts, and draws the ring round the focused control. Controls are not registered: targets()
 * walks the tree from the stage's root, and Tab, current() and settle() look the held node up in
 * that fresh list. Focus changes go through moveTo, which redraws the ring's old and new places.
 * When a held node goes away, forget only blanks it, and a later settle() finds the ring a new
 * control.
 */
#include "stage/Focus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "stage/Button.h"
#include "stage/Stage.h"

namespace stage {

namespace {

struct Named {
    KeyId key;
    const char* name;
};
constexpr std::array<Named, 16> names{{{KeyId::Tab, "Tab"},
                                       {KeyId::Enter, "Enter"},
                                       {KeyId::Space, "Space"},
                                       {KeyId::Left, "Left"},
                                       {KeyId::Right, "Right"},
                                       {KeyId::Up, "Up"},
                                       {KeyId::Down, "Down"},
                                       {KeyId::PageUp, "PageUp"},
                                       {KeyId::PageDown, "PageDown"},
                                       {KeyId::Plus, "Plus"},
                                       {KeyId::Minus, "Minus"},
                                       {KeyId::Digit0, "0"},
                                       {KeyId::Digit1, "1"},
                                       {KeyId::Digit2, "2"},
                                       {KeyId::Digit3, "3"},
                                       {KeyId::Escape, "Escape"}}};

// The box round a rectangle of `node`'s coordinates, in lesson coordinates.
Rect onStage(const DisplayObject& node, const Rect& local) {
    // All four corners are mapped because a rotated node can have any of them as its extreme.
    const Affine m = node.globalMatrix();
    const std::array<Point, 4> corners{m.apply(Point{local.x0, local.y0}), m.apply(Point{local.x1, local.y0}),
                                       m.apply(Point{local.x0, local.y1}),
                                       m.apply(Point{local.x1, local.y1})};
    Rect r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const Point& p : corners) r = r.united({p.x, p.y, p.x, p.y});
    return r;
}

// The area in stage coordinates that stands for one part of a node. A button is one target
// whatever `part` says, its hit rectangles united; a FocusParts node gives the rectangle with that
// index. Other nodes, an empty hit area and an index out of range give nullopt.
std::optional<Rect> areaOf(const DisplayObject& node, int part) {
    if (const auto* b = dynamic_cast<const Button*>(&node)) {
        std::optional<Rect> area;
        for (const Rect& r : b->hitArea()) area = unite(area, r);
        return area ? std::optional(onStage(node, *area)) : std::nullopt;
    }
    if (const auto* parts = dynamic_cast<const FocusParts*>(&node)) {
        const auto all = parts->focusParts();
        if (part < 0 || std::size_t(part) >= all.size()) return std::nullopt;
        return onStage(node, all[std::size_t(part)]);
    }
    return std::nullopt;
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// "Shift+Tab" gives Tab with shift set. One prefix is stripped and the rest must match the table
// exactly, case included, so "tab" or "Shift+Shift+Tab" gives nullopt.
std::optional<KeyPress> keyNamed(std::string_view name) {
    KeyPress press;
    if (name.starts_with("Shift+")) {
        press.shift = true;
        name.remove_prefix(6);
    }
    for (const Named& n : names)
        if (name == n.name) {
            press.key = n.key;
            return press;
        }
    return std::nullopt;
}

const char* toString(KeyId key) {
    for (const Named& n : names)
        if (n.key == key) return n.name;
    return "?";
}

std::string keyNames() {
    std::string out;
    for (const Named& n : names) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out + " (each may follow Shift+)";
}

FocusParts::~FocusParts() = default;

std::vector<FocusTarget> Focus::targets() const {
    std::vector<FocusTarget> found;
    if (!stage_.root()) return found;
    const auto consider = [&](DisplayObject& node, int part) {
        const auto area = areaOf(node, part);
        // Only a control that the pointer would hit at its centre counts, so one covered there by
        // something else is skipped by Tab.
        if (area && stage_.hitTest(area->centre()) == &node) found.push_back({&node, part, *area});
    };
    std::vector<DisplayObject*> todo{stage_.root()};
    while (!todo.empty()) {
        DisplayObject* n = todo.back();
        todo.pop_back();
        if (auto* b = dynamic_cast<Button*>(n); b && b->isLive()) consider(*b, 0);
        if (auto* parts = dynamic_cast<FocusParts*>(n))
            for (std::size_t i = 0; i < parts->focusParts().size(); ++i) consider(*n, int(i));
        const auto kids = n->children();
        // The stack pops the last one pushed, so pushing children backwards visits them in display
        // order; the stable sorts below keep that order for ties.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(it->get());
    }
    // Rows from the top: a control whose centre lies within the first one's height joins its row.
    std::stable_sort(found.begin(), found.end(),
                     [](const FocusTarget& a, const FocusTarget& b) { return a.area.y0 < b.area.y0; });
    std::vector<FocusTarget> ordered;
    // `found` is sorted by top edge, and its first unplaced control sets the row's height. If that
    // one spans y 0 to 40, a control centred at 30 joins the row and one centred at 50 starts the
    // next.
    for (std::size_t i = 0; i < found.size();) {
        std::size_t j = i + 1;
        while (j < found.size() && found[j].area.centre().y <= found[i].area.y1) ++j;
        // Within a row the order runs from right to left.
        std::stable_sort(
            found.begin() + std::ptrdiff_t(i), found.begin() + std::ptrdiff_t(j),
            [](const FocusTarget& a, const FocusTarget& b) { return a.area.centre().x > b.area.centre().x; });
        ordered.insert(ordered.end(), found.begin() + std::ptrdiff_t(i), found.begin() + std::ptrdiff_t(j));
        i = j;
    }
    // Controls in no band get 0 and so come first; the others follow by the first band holding
    // their centre. The stable sort keeps the row order inside each band.
    const auto band = [this](const FocusTarget& t) {
        const Point c = t.area.centre();
        for (std::size_t k = 0; k < bands_.size(); ++k)
            if (bands_[k].contains(c)) return k + 1;
        return std::size_t(0);
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const FocusTarget& a, const FocusTarget& b) { return band(a) < band(b); });
    return ordered;
}

// The life is tested before the address, since a new node may reuse the address of a discarded
// one. After forget() the held node is null and matches no target.
std::optional<FocusTarget> Focus::findHeld(const std::vector<FocusTarget>& all) const {
    if (!held_ || held_->life.expired()) return std::nullopt;
    for (const FocusTarget& t : all)
        if (t.node == held_->node && t.part == held_->part) return t;
    return std::nullopt;
}

std::optional<FocusTarget> Focus::current() const { return findHeld(targets()); }

// The ring is damaged before the change and again after it, because ringArea() reads the held
// area: the first call erases the old ring, the second shows the new one.
void Focus::moveTo(std::optional<FocusTarget> target) {
    damageRing();
    if (target)
        held_ = Held{target->node, target->node->life(), target->part, target->area};
    else
        held_.reset();
    damageRing();
}

void Focus::settle() {
    if (!held_) return;
    const auto all = targets();
    if (auto still = findHeld(all)) {
        if (still->area == held_->area) return;
        return moveTo(still);  // it moved: the ring follows
    }
    // Gone: the nearest live control takes the focus.
    const Point was = held_->area.centre();
    // On equal distances min_element keeps the first, the earlier in Tab order. With no controls
    // left it returns end and the focus is dropped.
    const auto nearest = std::min_element(all.begin(), all.end(), [was](const auto& a, const auto& b) {
        return distance(a.area.centre(), was) < distance(b.area.centre(), was);
    });
    moveTo(nearest == all.end() ? std::nullopt : std::optional(*nearest));
}

// Returns true when the key was used. Tab and Enter or Space are dealt with here and never reach
// the bindings.
bool Focus::keyDown(KeyPress press) {
    if (press.key == KeyId::Tab) {
        const auto all = targets();
        if (all.empty()) {
            moveTo(std::nullopt);
            return false;
        }
        const auto at = findHeld(all);
        std::ptrdiff_t i = -1;
        if (at)
            i = std::find_if(all.begin(), all.end(),
                             [&](const FocusTarget& t) { return t.node == at->node && t.part == at->part; }) -
                all.begin();
        const auto n = std::ptrdiff_t(all.size());
        // Adding n - 1 modulo n steps back without going negative: of 5 targets, Shift from 0
        // gives 4, and a plain Tab from 4 gives 0. With nothing held, Tab starts at the first and
        // Shift+Tab at the last.
        const std::ptrdiff_t next = !at ? (press.shift ? n - 1 : 0) : (i + (press.shift ? n - 1 : 1)) % n;
        moveTo(all[std::size_t(next)]);
        return true;
    }
    if (press.key == KeyId::Enter || press.key == KeyId::Space) {
        const auto at = current();
        if (!at) return false;
        const bool done = click(*at->node, at->part);
        // The click's action may have moved or discarded the control, so the ring is placed again
        // and `at` is not used any more.
        settle();
        return done;
    }
    // Copied first: an action may build a screen whose actions bind keys of their own.
    std::vector<std::pair<std::weak_ptr<const void>, Shortcut>> due;
    // The newest binding is asked first. Shift is not compared, so a bound key fires with or
    // without it.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->key == press.key && !it->life.expired()) due.emplace_back(it->life, it->action);
    for (auto& [life, action] : due) {
        // An earlier action may have discarded this owner, hence the second look at its life. An
        // action returning false passes the key on to the next older binding.
        if (life.expired() || !action()) continue;
        settle();
        return true;
    }
    return false;
}

// Binding the same owner, key and id again replaces the old action and puts it last, where keyDown
// asks it first. Bindings of expired owners are dropped on the way.
void Focus::bindKey(const DisplayObject& owner, KeyId key, std::string id, Shortcut action) {
    std::erase_if(bindings_, [&](const Binding& b) {
        return b.life.expired() || (b.owner == &owner && b.key == key && b.id == id);
    });
    bindings_.push_back({&owner, owner.life(), key, std::move(id), std::move(action)});
}

// The control is looked up by name at each key press, so it may be recreated after binding. The id
// carries its name, letting one owner bind a key to several controls.
void Focus::bindClick(const DisplayObject& owner, KeyId key, const std::string& control) {
    const auto life = owner.life();
    bindKey(owner, key, "click " + control, [this, &owner, life, control] {
        if (life.expired()) return false;
        DisplayObject* node = owner.child(control);
        return node && click(*node);
    });
}

bool Focus::click(DisplayObject& node, int part) {
    if (stage_.holdsPointer()) return false;  // the pointer is in the middle of something
    const auto area = areaOf(node, part);
    if (!area) return false;
    const Point c = area->centre();
    // Pointer events go to whatever lies at the point, so a covered control is refused before
    // another one gets the press.
    if (stage_.hitTest(c) != &node) return false;
    // While this is set, pointerPressed() leaves the focus alone; otherwise a key's click could
    // count as a pointer press and drop it.
    clicking_ = true;
    stage_.pointerDown(c);
    stage_.pointerUp(c);
    // Nothing stays hovered where no pointer is; the window's next tick hovers what is under its own.
    stage_.pointerMove({-1e6, -1e6});
    clicking_ = false;
    return true;
}

// Calls the node's own pointer handlers without a hit test, starting from the centre of its
// bounds. Any handler may discard the node, so its life is checked before each further call; the
// result is true even then.
bool Focus::drag(DisplayObject& node, Point delta) {
    if (stage_.holdsPointer()) return false;
    const auto bounds = node.bounds();
    if (!bounds) return false;
    const Point from = onStage(node, *bounds).centre();
    const Point to{from.x + delta.x, from.y + delta.y};
    const auto life = node.life();
    node.pointerPressed(from);
    if (!life.expired()) node.pointerDragged(to, true);
    if (!life.expired()) node.pointerReleased(to, true);
    return true;
}

void Focus::pointerPressed() {
    if (!clicking_) moveTo(std::nullopt);
}

// A node's life token outlasts its destructor's body, so during teardown it does not yet mark the
// node as gone; the address is cleared here instead.
void Focus::forget(const DisplayObject* node) {
    // The ring stays drawn where it was until settle() finds it a new place.
    if (held_ && held_->node == node) held_->node = nullptr;
    if (!bindings_.empty()) std::erase_if(bindings_, [node](const Binding& b) { return b.owner == node; });
}

// The rectangle is the centre line of the strokes. `keep` is half the widest stroke: a control at
// x 0 gets its line at `keep`, and the halo's outer edge falls exactly on 0.
std::optional<Rect> Focus::ringArea() const {
    if (!held_) return std::nullopt;
    const double m = ringMargin, keep = ringWidth / 2 + haloWidth;
    const Rect& a = held_->area;
    // On the stage, even round a control at its edge.
    return Rect{std::max(keep, a.x0 - m), std::max(keep, a.y0 - m), std::min(stage_.width() - keep, a.x1 + m),
                std::min(stage_.height() - keep, a.y1 + m)};
}

void Focus::damageRing() {
    if (auto r = ringArea()) {
        // The halo reaches this far outside the line; damaging less would leave traces of an old
        // ring.
        const double w = ringWidth / 2 + haloWidth;
        stage_.damage({r->x0 - w, r->y0 - w, r->x1 + w, r->y1 + w});
    }
}

void Focus::drawRing(Canvas& canvas) const {
    const auto r = ringArea();
    if (!r) return;
    const Path ring = Path::roundedRect(*r, ringRadius);
    // All three strokes follow one path, so the wide halo goes first and the ring and core are
    // laid over it.
    canvas.stroke(ring, haloColor, ringWidth + 2 * haloWidth);
    canvas.stroke(ring, ringColor, ringWidth);
    canvas.stroke(ring, coreColor, coreWidth);
}

}  // namespace stage
