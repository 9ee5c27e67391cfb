/*
 * Writes the stage and what the recording services gathered as one JSON object. dumpState() writes
 * the general facts first, then passes the root to node(), which calls itself for the children and
 * carries the accumulated matrix down. They all write to one Json in sequence, so each object or
 * array opened must be closed before its parent goes on.
 */
#include "app/TreeDump.h"

#include "app/Json.h"

namespace app {

namespace {

// The last branch takes whatever is neither number nor text as a bool; std::get throws if Field
// ever holds another type.
void field(Json& j, const stage::Field& f) {
    if (const auto* d = std::get_if<double>(&f))
        j.value(*d);
    else if (const auto* s = std::get_if<std::string>(&f))
        j.value(*s);
    else
        j.value(std::get<bool>(f));
}

// A node's own facts, written as keys of its JSON object.
class JsonFacts : public stage::Facts {
public:
    explicit JsonFacts(Json& j) : j_(j) {}
    void number(std::string_view key, double value) override { j_.key(key).value(value); }
    void flag(std::string_view key, bool value) override { j_.key(key).value(value); }
    void text(std::string_view key, std::string_view value) override { j_.key(key).value(value); }
    void null(std::string_view key) override { j_.key(key).null(); }
    void texts(std::string_view key, std::span<const std::string> values) override {
        j_.key(key).beginArray();
        for (const auto& v : values) j_.value(v);
        j_.endArray();
    }
    void numbers(std::string_view key, std::span<const double> values) override {
        j_.key(key).beginArray();
        for (double v : values) j_.value(v);
        j_.endArray();
    }
    // The map is sorted by key, so equal fields come out in the same order on each dump.
    void fields(std::string_view key, const std::map<std::string, stage::Field>& values) override {
        j_.key(key).beginObject();
        for (const auto& [k, v] : values) {
            j_.key(k);
            field(j_, v);
        }
        j_.endObject();
    }

private:
    Json& j_;
};

// Position, scale and rotation are written relative to the parent, but the bounds go through the
// accumulated matrix into stage coordinates. With no scaling or rotation, a child at x 20 in a
// parent at x 100 whose own bounds start at 0 has bounds starting at 120.
void node(Json& j, const stage::DisplayObject& n, const stage::Affine& parent) {
    const stage::Affine m = parent * n.localMatrix();
    const auto& t = n.transform();
    j.beginObject();
    j.key("name").value(n.name());
    j.key("class").value(n.className());
    j.key("kind").value(n.kindName());
    j.key("x").value(t.x).key("y").value(t.y);
    j.key("scaleX").value(t.scaleX).key("scaleY").value(t.scaleY);
    j.key("rotation").value(t.rotation).key("alpha").value(t.alpha);
    j.key("bounds");
    if (auto b = n.bounds()) {
        const auto g = m.apply(*b);
        j.beginArray().value(g.x0).value(g.y0).value(g.x1).value(g.y1).endArray();
    } else {
        j.null();
    }
    JsonFacts facts(j);
    // The node's own facts land in the same object as the keys above, so a key that describe()
    // passes should differ from those and from "children".
    n.describe(facts);
    j.key("children").beginArray();
    for (const auto& c : n.children()) node(j, *c, m);
    j.endArray();
    j.endObject();
}

}  // namespace

std::string dumpState(const stage::Stage& stage, const DumpSources& sources) {
    Json j;
    j.beginObject();
    j.key("tick").value(stage.tickCount());
    j.key("stage").beginArray().value(stage.width()).value(stage.height()).endArray();
    j.key("fullscreen").value(sources.platform.fullScreen());
    j.key("fullscreenRequests").value(sources.platform.fullScreenRequests());
    j.key("cursor").value(stage.cursor() == stage::Cursor::Hand ? "hand" : "arrow");
    const stage::SoundSwitch* mute = stage.services().mute;
    // Without a mute switch the lesson counts as not muted.
    j.key("muted").value(mute && mute->muted());
    j.key("sounds").beginArray();
    for (const auto& e : sources.sound.events()) {
        j.beginObject().key("tick").value(e.tick).key("event").value(e.event).key("sound");
        // An event without a sound name is written as null, which a reader can tell from a name.
        if (e.sound.empty())
            j.null();
        else
            j.value(e.sound);
        j.endObject();
    }
    j.endArray();
    j.key("log").beginArray();
    for (const auto& l : sources.log.lines()) j.value(l);
    j.endArray();
    j.key("root");
    // The root has no parent, so it starts from the identity matrix; a stage without a root still
    // gets the key, with null.
    if (stage.root())
        node(j, *stage.root(), stage::Affine{});
    else
        j.null();
    j.endObject();
    return j.str();
}

}  // namespace app
