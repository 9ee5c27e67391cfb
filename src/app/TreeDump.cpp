#include "app/TreeDump.h"

#include "app/Json.h"
#include "text/TextBlock.h"

namespace app {

namespace {

const char* kindName(stage::Kind k) {
    switch (k) {
        case stage::Kind::Clip:
            return "clip";
        case stage::Kind::Button:
            return "button";
        case stage::Kind::Text:
            return "text";
        case stage::Kind::Picture:
            return "picture";
        case stage::Kind::Loader:
            return "loader";
        case stage::Kind::Tiles:
            return "tiles";
    }
    return "?";
}

void field(Json& j, const stage::Field& f) {
    if (const auto* d = std::get_if<double>(&f))
        j.value(*d);
    else if (const auto* s = std::get_if<std::string>(&f))
        j.value(*s);
    else
        j.value(std::get<bool>(f));
}

void node(Json& j, const stage::DisplayObject& n, const stage::Affine& parent) {
    const stage::Affine m = parent * n.localMatrix();
    const auto& t = n.transform();
    j.beginObject();
    j.key("name").value(n.name());
    j.key("class").value(n.className());
    j.key("kind").value(kindName(n.kind()));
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
    switch (n.kind()) {
        case stage::Kind::Clip: {
            const auto& c = static_cast<const stage::Clip&>(n);
            j.key("frame").value(c.currentFrame()).key("frames").value(c.totalFrames());
            j.key("label");
            if (auto l = c.currentLabel())
                j.value(*l);
            else
                j.null();
            j.key("playing").value(c.isPlaying());
            j.key("fields").beginObject();
            for (const auto& [k, v] : c.fields()) {
                j.key(k);
                field(j, v);
            }
            j.endObject();
            break;
        }
        case stage::Kind::Button: {
            const auto& b = static_cast<const stage::Button&>(n);
            j.key("state").value(stage::toString(b.state()));
            j.key("handlers").beginArray();
            for (auto e : b.boundEvents()) j.value(stage::toString(e));
            j.endArray();
            break;
        }
        case stage::Kind::Text: {
            if (const auto* tb = dynamic_cast<const text::TextBlock*>(&n)) {
                j.key("text").value(tb->text());
                const auto box = tb->box();
                j.key("box").beginArray().value(box.width()).value(box.height()).endArray();
            }
            break;
        }
        default:
            break;
    }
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
    j.key("sounds").beginArray();
    for (const auto& e : sources.sound.events()) {
        j.beginObject().key("tick").value(e.tick).key("event").value(e.event).key("sound");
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
    if (stage.root())
        node(j, *stage.root(), stage::Affine{});
    else
        j.null();
    j.endObject();
    return j.str();
}

}  // namespace app
