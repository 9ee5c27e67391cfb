// The gap-fill item: one behaviour for the ten item classes, whose texts and
// layout are their data. `t1` (through `q1a`) is always the right option. A tried
// option is marked only by its opacity of exactly 0.5, which `kkk` reads back.

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "quiz/Behaviours.h"
#include "quiz/Placing.h"
#include "stage/Lookup.h"
#include "stage/Stage.h"
#include "text/TextBlock.h"

namespace quiz {

namespace {

constexpr double away = -800;
constexpr double tried = 0.5;

template <class F>
void with(stage::Clip& item, std::string_view name, F&& f) {
    if (auto* node = stage::lookup<stage::DisplayObject>(item, name)) f(*node);
}

void moveAway(stage::Clip& item, std::string_view name) {
    with(item, name, [](stage::DisplayObject& n) { n.setPosition(away, away); });
}

void setAlpha(stage::Clip& item, std::string_view name, double alpha) {
    with(item, name, [alpha](stage::DisplayObject& n) { n.setAlpha(alpha); });
}

double alphaOf(stage::Clip& item, std::string_view name) {
    double a = 1;
    with(item, name, [&a](stage::DisplayObject& n) { a = n.alpha(); });
    return a;
}

void say(stage::Clip& item, std::string_view message) {
    if (auto* t = stage::lookup<text::TextBlock>(item, "txt")) t->setText(message);
}

void play(stage::Clip& item, std::string_view sound) {
    if (auto* s = item.stage().services().sound) s->play(sound);
}

double aa(const stage::Clip& item) {
    const auto it = item.fields().find("aa");
    const double* v = it == item.fields().end() ? nullptr : std::get_if<double>(&it->second);
    return v ? *v : 0;
}

// Both wrong options tried: the answer is shown, and nothing is left to press.
// True when it did that.
bool kkk(stage::Clip& item) {
    if (alphaOf(item, "t3") == tried && alphaOf(item, "t2") == tried) {
        setAlpha(item, "yyy", 1);
        moveAway(item, "q1a");
        moveAway(item, "dot");
        setAlpha(item, "shown", 1);
        return true;
    }
    return false;
}

// After the reveal there is nothing left to try, so the line says what happened.
void sayAfterWrong(stage::Clip& item, bool revealed) {
    say(item, revealed ? revealedMessage : tryAgainMessage);
}

void chooseRight(stage::Clip& item) {
    if (aa(item) != 0) return;
    moveAway(item, "q1a");
    moveAway(item, "q1b");
    moveAway(item, "q1c");
    moveAway(item, "dot");
    item.fields()["aa"] = 2.0;
    setAlpha(item, "yyy", 1);
    setAlpha(item, "found", 1);
    say(item, solvedMessage);
    setAlpha(item, "t2", tried);
    setAlpha(item, "t3", tried);
    play(item, "true1");
}

void chooseFirstWrong(stage::Clip& item) {
    play(item, "wrong");
    setAlpha(item, "t2", tried);
    sayAfterWrong(item, kkk(item));
    with(item, "q1b", [](stage::DisplayObject& b) { b.setX(away); });
}

void chooseSecondWrong(stage::Clip& item) {
    play(item, "wrong");
    with(item, "q1c", [](stage::DisplayObject& b) { b.setX(away); });
    setAlpha(item, "t3", tried);
    sayAfterWrong(item, kkk(item));
}

// The keys 1, 2 and 3 choose the options at the pager's letters. Which hit button
// stands at which letter is the item's layout, so it is read from the places of the
// letters and the buttons while all three are still in play.
void bindOptionKeys(stage::Clip& item) {
    struct Letter {
        const char* text;
        stage::KeyId key;
    };
    constexpr std::array<Letter, 3> letters{
        {{"(أ)", stage::KeyId::Digit1}, {"(ب)", stage::KeyId::Digit2}, {"(ج)", stage::KeyId::Digit3}}};
    const stage::DisplayObject* owner = item.parent();
    if (!owner) return;
    const auto placeOf = [](const stage::DisplayObject& n) -> std::optional<stage::Rect> {
        auto b = n.bounds();
        if (!b) return std::nullopt;
        const stage::Affine m = n.globalMatrix();
        const stage::Point a = m.apply(stage::Point{b->x0, b->y0}), c = m.apply(stage::Point{b->x1, b->y1});
        return stage::Rect{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
    };
    std::vector<std::pair<std::string, stage::Rect>> buttons;
    for (const char* name : {"q1a", "q1b", "q1c"})
        if (auto* b = stage::lookup<stage::Button>(item, name))
            if (auto r = placeOf(*b)) buttons.emplace_back(name, *r);
    for (const Letter& letter : letters) {
        std::optional<stage::Point> at;
        for (const auto& c : owner->children())
            if (auto* t = dynamic_cast<const text::TextBlock*>(c.get()); t && t->text() == letter.text)
                if (auto r = placeOf(*t)) at = r->centre();
        if (!at || buttons.empty()) continue;
        // The option a letter labels is the one whose edge is nearest to it.
        const auto gap = [p = *at](const stage::Rect& r) {
            return std::hypot(std::max({r.x0 - p.x, 0.0, p.x - r.x1}),
                              std::max({r.y0 - p.y, 0.0, p.y - r.y1}));
        };
        const auto nearest =
            std::min_element(buttons.begin(), buttons.end(),
                             [&](const auto& a, const auto& b) { return gap(a.second) < gap(b.second); });
        item.stage().focus().bindClick(item, letter.key, nearest->first);
        buttons.erase(nearest);
    }
}

}  // namespace

void registerGapFill(stage::Library& library) {
    for (const char* cls : gapFillClasses) {
        library.setAction(cls, 1, [](stage::Clip& item) {
            placeAnswerGap(item);
            placeFigures(item);
            item.fields()["aa"] = 0.0;
            item.stop();
            onClick(item, "q1a", "right", [&item] { chooseRight(item); });
            onClick(item, "q1b", "wrong1", [&item] { chooseFirstWrong(item); });
            onClick(item, "q1c", "wrong2", [&item] { chooseSecondWrong(item); });
            bindOptionKeys(item);
        });
    }
}

}  // namespace quiz
