/*
 * Turns definition XML into clip, button and symbol entries of a stage::Library in two passes.
 * loadAll parses each source and lets the Loader declare its classes, and only then does define()
 * fill them in, so a placement may name a class that comes later or from another file. While
 * filling, placements of other classes are also recorded as edges of a graph, which
 * boundPlacements walks at the end to cut cycles and excess size. Classes waiting for the second
 * pass and edges point into the readers and documents held by the Source objects, so these must
 * live until define() has returned. Faults go to the diagnostics and reading goes on with the next
 * element or file.
 */
#include "defs/DefinitionFile.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "defs/Reader.h"
#include "files/ReadFile.h"
#include "stage/Button.h"
#include "stage/Clip.h"
#include "stage/Picture.h"
#include "text/TextBlock.h"

namespace defs {

namespace {

// What one file may make the lesson build: nesting deep enough for any lesson and far
// short of the stack, and instances enough for any screen and far short of memory.
constexpr int maxDepth = 100;
// Counted per class with everything below it, the class itself included; boundPlacements compares
// against it.
constexpr long maxInstances = 100'000;
// Holds for one class; in a button the hit areas count towards it as well.
constexpr std::size_t maxPlacements = 10'000;
constexpr int maxFrames = 100'000;
// Far past any lesson's definitions (the largest is some tens of kB).
constexpr std::uintmax_t maxFileBytes = 16u << 20;

// A class whose instances make their faces available as they are created.
class RegisteringSymbol : public stage::Symbol {
public:
    // The registry is kept by reference, so it must outlive every symbol made here and whatever
    // holds them.
    RegisteringSymbol(std::shared_ptr<const stage::Symbol> inner, std::vector<std::string> faces,
                      text::FaceRegistry& registry)
        : inner_(std::move(inner)), faces_(std::move(faces)), registry_(registry) {}
    std::unique_ptr<stage::DisplayObject> instantiate(stage::Stage& stage) const override {
        // Registered before the inner symbol builds anything, so that contents created by it find
        // the faces already there.
        registry_.registerFaces(faces_);
        return inner_->instantiate(stage);
    }

private:
    std::shared_ptr<const stage::Symbol> inner_;
    std::vector<std::string> faces_;
    text::FaceRegistry& registry_;
};

// A declared class waiting for the second pass. Neither member owns anything: the reader and the
// document behind the node belong to a Source.
struct Pending {
    Reader* reader;
    pugi::xml_node node;
};

// Holds the state shared by both passes. Call declare() once for each readable file, then define()
// once; placements look their classes up in the library, so a define() that ran early would report
// classes still to come as missing.
class Loader {
public:
    Loader(stage::Library& library, text::FaceRegistry& faces) : library_(library), faces_(faces) {}
    void setIncomplete() { incomplete_ = true; }

    // First pass: make every class known so that any placement may name it.
    void declare(Reader& r, const pugi::xml_node& root) {
        for (auto n : root.children()) {
            const std::string kind = n.name();
            if (kind != "clip" && kind != "button") {
                r.fail(n, "unknown element <" + kind + "> (expected <clip> or <button>)");
                continue;
            }
            const std::string cls = n.attribute("class").value();
            if (cls.empty()) {
                r.fail(n, "<" + kind + "> without a class name");
                continue;
            }
            // Clips and buttons share one set of names, so define() finds a class in exactly one
            // of the two maps. The first definition stays and the later one is dropped whole.
            if (clips_.count(cls) || buttons_.count(cls)) {
                r.fail(n, "class " + cls + " is defined twice");
                continue;
            }
            if (kind == "clip") {
                auto def = std::make_shared<stage::ClipDef>();
                def->className = cls;
                clips_[cls] = def;
                // The library gets the definition while it is still empty; defineClip later fills
                // the same object through clips_.
                library_.addClip(def);
            } else {
                auto def = std::make_shared<stage::ButtonDef>();
                def->className = cls;
                buttons_[cls] = def;
                library_.addButton(def);
            }
            // The faces an owner registers when it is constructed.
            auto faces = splitList(n.attribute("faces").value(), ';');
            // Drops keys the registry does not know. The key is erased even when its message was
            // already given for this file, so firstTime decides only the reporting.
            std::erase_if(faces, [&](const std::string& key) {
                if (text::FaceRegistry::knows(key)) return false;
                if (r.firstTime("face " + key))
                    r.fail(n, "no face \"" + key + "\" among the lesson's fonts; its text is not shown");
                return true;
            });
            // The symbol just added under this name is fetched and wrapped, so this must come
            // after addClip or addButton.
            if (!faces.empty())
                library_.addSymbol(
                    cls, std::make_shared<RegisteringSymbol>(library_.symbol(cls), std::move(faces), faces_));
            // Reached only by elements that passed the checks above; a second definition of a
            // class therefore never gets to overwrite the first in define().
            pending_.push_back({&r, n});
        }
    }

    // Second pass, in the order of declaration. Returns how many classes were declared, those with
    // faulty contents included.
    int define() {
        int classes = 0;
        for (auto& p : pending_) {
            Reader& r = *p.reader;
            const std::string cls = p.node.attribute("class").value();
            const std::string where = r.origin() + ":" + std::to_string(r.lineOf(p.node.offset_debug()));
            if (auto it = clips_.find(cls); it != clips_.end()) {
                defineClip(r, p.node, *it->second);
                it->second->source = where;
            } else if (auto bt = buttons_.find(cls); bt != buttons_.end()) {
                defineButton(r, p.node, *bt->second);
                bt->second->source = where;
            }
            ++classes;
        }
        // Needs the placement lists of all classes complete, since the size of one class depends
        // on those it places.
        boundPlacements();
        return classes;
    }

private:
    void defineClip(Reader& r, const pugi::xml_node& n, stage::ClipDef& def) {
        // A missing or unreadable count gives 1, which passes the check below, so an unreadable
        // one is told once, by whole().
        def.frames = r.whole(n, "frames").value_or(1);
        if (def.frames < 1 || def.frames > maxFrames) {
            r.fail(n, "a clip needs from 1 to " + std::to_string(maxFrames) + " frames");
            def.frames = 1;
        }
        for (auto c : n.children()) {
            // Tested before the child is read, so once the list is full any further child, a label
            // too, ends the reading of this clip. Labels themselves do not add to the count.
            if (def.placements.size() == maxPlacements) {
                r.fail(c, "more than " + std::to_string(maxPlacements) + " contents in clip " +
                              def.className + "; the rest are left out");
                break;
            }
            const std::string kind = c.name();
            if (kind == "label") {
                const std::string name = c.attribute("name").value();
                const auto frame = r.whole(c, "frame");
                if (name.empty() || !frame || *frame < 1 || *frame > def.frames) {
                    r.fail(c, "a label needs a name and a frame from 1 to " + std::to_string(def.frames));
                    continue;
                }
                // A repeated name keeps its first frame; emplace does not overwrite.
                if (!def.labels.emplace(name, *frame).second) r.fail(c, "label " + name + " is given twice");
                continue;
            }
            if (auto p = placement(r, c, Owner::Clip, def.frames))
                keep(r, c, def.className, def.placements, *p);
        }
    }

    void defineButton(Reader& r, const pugi::xml_node& n, stage::ButtonDef& def) {
        for (auto c : n.children()) {
            if (def.placements.size() + def.hitArea.size() == maxPlacements) {
                r.fail(c, "more than " + std::to_string(maxPlacements) + " contents in button " +
                              def.className + "; the rest are left out");
                break;
            }
            if (std::string_view(c.name()) == "hit") {
                // A value that is not a number is reported by number() and comes back as 0.
                // Comparing the fault count tells that case from a plain zero or missing size:
                // w="abc" gives one message, w="0" gives the one below.
                const auto told = r.faults();
                const double w = r.number(c, "w", 0), h = r.number(c, "h", 0);
                // A hit area of no size can never be clicked, so it is a fault, not a choice.
                if (!(w > 0 && h > 0)) {
                    if (r.faults() == told) r.fail(c, "<hit> needs a positive w and h");
                    continue;
                }
                def.hitArea.push_back(stage::Rect::fromSize(r.number(c, "x", 0), r.number(c, "y", 0), w, h));
                continue;
            }
            // Buttons have no frames, so the count passed here is not used; the states attribute
            // takes the place of the range.
            if (auto p = placement(r, c, Owner::Button, 1)) keep(r, c, def.className, def.placements, *p);
        }
    }

    // A placement of another class is an edge of the class graph, checked once all is read.
    struct Edge {
        std::string target;
        Reader* reader;
        pugi::xml_node node;
        // List and index rather than a reference to the placement: the vector moves its elements
        // as it grows, while the definition that owns the vector stays where it is.
        std::vector<stage::Placement>* list;
        std::size_t index;
        stage::Placement& placement() const { return (*list)[index]; }
    };

    // Takes over the placement, leaving `p` moved from. Only <place> makes an edge; pictures,
    // shapes and texts end the graph and are merely counted through ownPlacements.
    void keep(Reader& r, const pugi::xml_node& n, const std::string& owner,
              std::vector<stage::Placement>& list, stage::Placement& p) {
        list.push_back(std::move(p));
        if (std::string_view(n.name()) == "place")
            edges_[owner].push_back({n.attribute("symbol").value(), &r, n, &list, list.size() - 1});
    }

    // Counts all kinds of placement, but not hit areas.
    std::size_t ownPlacements(const std::string& cls) const {
        if (auto c = clips_.find(cls); c != clips_.end()) return c->second->placements.size();
        if (auto b = buttons_.find(cls); b != buttons_.end()) return b->second->placements.size();
        return 0;
    }

    // Leaves out every placement that would make instantiation endless (a class that
    // places itself, directly or through others), too deep for the stack, or too large
    // for memory. Iterative, so that a chain of any length is walked without recursion.
    void boundPlacements() {
        struct Made {
            int depth = 1;
            long instances = 1;
            bool cut = false;  // a limit was reached below: ancestors leave it out silently
        };
        // White is not visited yet, Grey is on the stack, Black is sized and final. White must
        // stay first: a name looked up for the first time in `colour` gets the zero value.
        enum Colour { White, Grey, Black };
        std::unordered_map<std::string, Colour> colour;
        std::unordered_map<std::string, Made> made;
        // One class on the way down, with the index of the edge to look at next; this replaces the
        // local variables of a recursive walk.
        struct Frame {
            std::string cls;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        // Position of each Grey class in `stack`, from which the path of a cycle is told.
        std::unordered_map<std::string, std::size_t> onStack;
        // The entry stays in its list with a null symbol. Erasing it would shift the indexes that
        // other edges hold.
        const auto leaveOut = [](const Edge& e) { e.placement().symbol = nullptr; };

        // Every class is tried as a root, because some are placed by no other; those already
        // reached are skipped.
        for (const auto& p : pending_) {
            const std::string root = p.node.attribute("class").value();
            if (colour[root] != White) continue;
            stack.push_back({root});
            colour[root] = Grey;
            onStack[root] = 0;
            while (!stack.empty()) {
                // This reference is good for one round only, as the push_back below may move the
                // stack. The index is advanced before that, and the round ends right after it.
                Frame& f = stack.back();
                auto& out = edges_[f.cls];
                if (f.next < out.size()) {
                    const Edge& e = out[f.next++];
                    if (!clips_.count(e.target) && !buttons_.count(e.target)) continue;
                    const Colour c = colour[e.target];
                    // The target is still being walked, so this edge closes a loop. With A placing
                    // B and B placing A, the stack is A, B, `from` is 0 and the path reads "A → B
                    // → A"; a class placing itself gives "A → A". Loops of more than six classes
                    // are shortened with "…".
                    if (c == Grey) {
                        std::string path;
                        const std::size_t from = onStack[e.target];
                        for (std::size_t i = from; i < stack.size() && i < from + 6; ++i)
                            path += stack[i].cls + " → ";
                        if (stack.size() - from > 6) path += "… → ";
                        path += e.target;
                        // A class may place the same ancestor many times: each of those placements
                        // is cut, but one message is enough.
                        if (e.reader->firstTime("cycle " + f.cls + " " + e.target))
                            e.reader->fail(e.node, "class " + e.target + " places itself (" + path +
                                                       "); this placement is left out");
                        leaveOut(e);
                    } else if (c == White) {
                        // Coloured as it is pushed, so that no class can be on the stack twice. A
                        // Black target needs nothing here; its size is read when this class is
                        // done.
                        colour[e.target] = Grey;
                        onStack[e.target] = stack.size();
                        stack.push_back({e.target});
                    }
                    continue;
                }
                // Every class below is done: size this one, its pictures, shapes and
                // texts counted too (a clip of 10,000 shapes placed 10,000 times is a bomb).
                Made m;
                // Adds the placements that are not edges. A class with 5 placements, 2 of them
                // <place>, starts at 1 + 5 - 2 = 4, and the loop adds the full size of each placed
                // class.
                m.instances += long(ownPlacements(f.cls)) - long(out.size());
                for (const Edge& e : out) {
                    // Skips placements already cut as part of a cycle; they make nothing.
                    if (!e.placement().symbol || !made.count(e.target)) continue;
                    const Made& t = made[e.target];
                    const bool tooDeep = t.depth + 1 > maxDepth;
                    // Both sides are already within the limit, so the sum cannot overflow.
                    // Example: a class of 10,000 shapes counts 10,001; placed ten times in one
                    // clip, nine bring that clip to 90,010, and the tenth would make 100,011 and
                    // is left out.
                    const bool tooMany = m.instances + t.instances > maxInstances;
                    if (tooDeep || tooMany || t.cut) {
                        // Only the first cut in a class is told, and none where the class below
                        // was itself cut, so one excess does not produce a message at every level
                        // above it.
                        if (!t.cut && !m.cut)
                            e.reader->fail(
                                e.node, tooDeep ? "placements nest deeper than " + std::to_string(maxDepth) +
                                                      " classes here (" + f.cls + " places " + e.target +
                                                      "); this placement and those above it are left out"
                                                : "class " + f.cls + " would make more than " +
                                                      std::to_string(maxInstances) +
                                                      " instances; this placement is left out");
                        leaveOut(e);
                        m.cut = true;
                        continue;
                    }
                    // The longest chain counts, not the sum: a class placing others of depth 2 and
                    // 5 has depth 6.
                    m.depth = std::max(m.depth, t.depth + 1);
                    m.instances += t.instances;
                }
                made[f.cls] = m;
                colour[f.cls] = Black;
                onStack.erase(f.cls);
                // Comes last, since `f` refers to the element removed here.
                stack.pop_back();
            }
        }
    }

    // Decides which attribute says when a placement shows: frames in a clip, states in a button.
    enum class Owner { Clip, Button };

    // Reads one content element for either kind of owner; `frames` is the length of the owning
    // clip. Returns nothing when the element cannot be used, and the caller then just moves on to
    // the next.
    std::optional<stage::Placement> placement(Reader& r, const pugi::xml_node& n, Owner owner, int frames) {
        stage::Placement p;
        p.name = n.attribute("name").value();
        const std::string kind = n.name();
        if (kind == "place") {
            const std::string sym = n.attribute("symbol").value();
            p.symbol = library_.symbol(sym);
            if (!p.symbol) {
                // After a file that could not be read, a missing class is most likely its; that file's
                // message says it all.
                if (!incomplete_ && r.firstTime("symbol " + sym))
                    r.fail(n, "no clip or button class named \"" + sym + "\"");
                return std::nullopt;
            }
        } else if (kind == "picture" || kind == "shape") {
            auto def = std::make_shared<stage::PictureDef>();
            // A shape is a picture without art, so an empty name is a fault only for <picture>.
            def->art = kind == "picture" ? n.attribute("art").value() : "";
            if (kind == "picture" && def->art.empty()) {
                r.fail(n, "<picture> needs art=\"name\"");
                return std::nullopt;
            }
            // Same guard as for <hit>: an unreadable size has been told by number() and is not
            // told again as zero.
            const auto told = r.faults();
            def->box = stage::Rect::fromSize(r.number(n, "bx", 0), r.number(n, "by", 0), r.number(n, "w", 0),
                                             r.number(n, "h", 0));
            if (!(def->box.width() > 0 && def->box.height() > 0)) {
                if (r.faults() == told) r.fail(n, "<" + kind + "> needs a positive w and h");
                return std::nullopt;
            }
            def->radius = r.number(n, "radius", 0);
            def->fill = r.color(n, "fill");
            def->stroke = r.color(n, "stroke");
            // A stroke colour without a width gives a line of 1. Without a stroke, or with one
            // that could not be read, the width falls back to 0.
            def->strokeWidth = r.number(n, "strokeWidth", def->stroke ? 1 : 0);
            p.symbol = std::make_shared<stage::PictureSymbol>(def);
        } else if (kind == "text") {
            auto def = readTextBlock(r, n);
            if (!def) return std::nullopt;
            def->name = p.name;
            p.symbol = std::make_shared<text::TextBlockSymbol>(std::move(def), faces_);
        } else {
            r.fail(n, "unknown element <" + kind + ">");
            return std::nullopt;
        }

        if (owner == Owner::Clip) {
            const std::string range = n.attribute("frames").value();
            // A clip's contents must have this attribute: missing, it reads as empty text, which
            // parseRange refuses. The bounds are looked at only once both numbers have been
            // parsed.
            if (!parseRange(range, p.first, p.last) || p.first < 1 || p.last > frames || p.first > p.last) {
                r.fail(n, "frames=\"" + range + "\" must be a frame or a range like 1-39 within 1-" +
                              std::to_string(frames));
                return std::nullopt;
            }
        } else {
            const std::string states = n.attribute("states").value();
            // Without the attribute the placement shows in all states; with it, the bits start
            // from none and are gathered word by word, so "up over" sets two.
            p.states = states.empty() ? stage::allButtonStates : 0;
            for (const auto& s : splitList(states, ' ')) {
                if (s == "up")
                    p.states |= unsigned(stage::ButtonState::Up);
                else if (s == "over")
                    p.states |= unsigned(stage::ButtonState::Over);
                else if (s == "down")
                    p.states |= unsigned(stage::ButtonState::Down);
                else {
                    r.fail(n, "states=\"" + states + "\" may hold only up, over and down");
                    return std::nullopt;
                }
            }
        }

        p.initial = transform(r, n, stage::Transform{});
        // The values the next key starts from. With x="10" y="5" on the element, a key giving only
        // x="20" stands at 20, 5, and a following key giving only y="8" at 20, 8.
        stage::Transform last = p.initial;
        for (auto k : n.children("key")) {
            stage::Key key;
            const auto frame = r.whole(k, "frame");
            // An unreadable frame was reported by whole() already. A missing one goes on as 0,
            // which in a clip lies before any valid range and is reported below.
            if (!frame && k.attribute("frame")) continue;
            key.frame = frame.value_or(0);
            // Keys must rise strictly, so a second key on the same frame is refused too. The
            // comparison is with the last accepted key.
            if (key.frame < p.first || key.frame > p.last ||
                (!p.keys.empty() && key.frame <= p.keys.back().frame)) {
                r.fail(k, "key frames must rise and lie within " + std::to_string(p.first) + "-" +
                              std::to_string(p.last));
                continue;
            }
            // Done after the checks, so a refused key leaves nothing behind for later keys to
            // inherit.
            key.value = last = transform(r, k, last);
            key.ease = r.choice<stage::Ease>(k, "ease",
                                             {{"linear", stage::Ease::Linear},
                                              {"in", stage::Ease::In},
                                              {"out", stage::Ease::Out},
                                              {"inout", stage::Ease::InOut}})
                           .value_or(stage::Ease::Linear);
            p.keys.push_back(key);
        }
        // Has to wait until all keys are in: the starting transform becomes what they give at the
        // first frame, in place of the element's own attributes.
        if (!p.keys.empty()) p.initial = p.at(p.first);
        return p;
    }

    // Accepts "7" as 7 to 7 and "1-39" as 1 to 39. Order and limits are the caller's to check, and
    // the outputs mean nothing when this returns false, as `first` may have been set already.
    static bool parseRange(const std::string& s, int& first, int& last) {
        const auto dash = s.find('-');
        auto num = [](std::string_view v, int& out) {
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
            // The whole text must be used up, so "12a", an empty part as in "5-", and spaces are
            // all refused.
            return ec == std::errc() && p == v.data() + v.size();
        };
        if (dash == std::string::npos) return num(s, first) && num(s, last);
        return num(std::string_view(s).substr(0, dash), first) &&
               num(std::string_view(s).substr(dash + 1), last);
    }

    // Attributes left out keep the values of `base` (the previous key).
    static stage::Transform transform(Reader& r, const pugi::xml_node& n, stage::Transform base) {
        base.x = r.number(n, "x", base.x);
        base.y = r.number(n, "y", base.y);
        // Comes before scaleX and scaleY so that these can override one axis: scale="2" scaleY="3"
        // gives 2 and 3.
        if (auto s = r.number(n, "scale")) base.scaleX = base.scaleY = *s;
        base.scaleX = r.number(n, "scaleX", base.scaleX);
        base.scaleY = r.number(n, "scaleY", base.scaleY);
        base.rotation = r.number(n, "rotation", base.rotation);
        if (auto a = r.number(n, "alpha")) {
            // Past either end cairo would clamp it anyway: said, so the author sees the slip.
            if (*a < 0 || *a > 1)
                r.fail(n, "alpha=\"" + std::string(n.attribute("alpha").value()) + "\" must lie in 0-1; " +
                              (*a < 0 ? "0" : "1") + " is used");
            base.alpha = std::clamp(*a, 0.0, 1.0);
        }
        return base;
    }

    stage::Library& library_;
    text::FaceRegistry& faces_;
    // Definitions of this load only, shared with the library so that filling them here fills them
    // there.
    std::map<std::string, std::shared_ptr<stage::ClipDef>> clips_;
    std::map<std::string, std::shared_ptr<stage::ButtonDef>> buttons_;
    std::vector<Pending> pending_;
    // Placements of other classes, by the name of the class that holds them.
    std::unordered_map<std::string, std::vector<Edge>> edges_;
    // Set when a file could not be read or parsed; placement() then keeps quiet about classes it
    // cannot find.
    bool incomplete_ = false;
};

// Everything one file needs until define() is done. The reader keeps a view of `text`, so a Source
// must not be moved or its text changed once the reader exists; hence the vectors hold pointers,
// which may move while the Source stays put.
struct Source {
    std::string origin;
    std::string text;
    pugi::xml_document doc;
    std::unique_ptr<Reader> reader;
};

int loadAll(std::vector<std::unique_ptr<Source>>& sources, stage::Library& library,
            stage::Diagnostics& diagnostics, text::FaceRegistry& faces, bool someUnread = false) {
    Loader loader(library, faces);
    if (someUnread) loader.setIncomplete();
    for (auto& s : sources) {
        // Made before parsing, so that a parse error can be told with its line.
        s->reader = std::make_unique<Reader>(s->origin, s->text, diagnostics);
        const auto res =
            s->doc.load_buffer(s->text.data(), s->text.size(), pugi::parse_default, pugi::encoding_utf8);
        // An empty file ends here too, as pugixml reports a document without an element as an
        // error. The other files still load.
        if (!res) {
            s->reader->failAt(res.offset,
                              std::string(res.description()) + "; the classes it defines are left out");
            loader.setIncomplete();
            continue;
        }
        const auto root = s->doc.document_element();
        if (std::string_view(root.name()) != "library") {
            s->reader->failFile("the top element must be <library>");
            loader.setIncomplete();
            continue;
        }
        loader.declare(*s->reader, root);
    }
    // Runs even if no file was usable; with nothing declared it returns 0.
    return loader.define();
}

}  // namespace

int loadDefinitions(std::span<const std::filesystem::path> files, stage::Library& library,
                    stage::Diagnostics& diagnostics, text::FaceRegistry& faces) {
    std::vector<std::unique_ptr<Source>> sources;
    bool someUnread = false;
    for (const auto& f : files) {
        auto text = files::readFile(f, maxFileBytes, "definition file");
        if (!text) {
            diagnostics.report(text.error());
            // Passed on so that classes this file may have defined are not reported as missing at
            // every placement.
            someUnread = true;
            continue;
        }
        auto s = std::make_unique<Source>();
        s->origin = files::utf8(f);
        s->text = std::move(text.value());
        sources.push_back(std::move(s));
    }
    return loadAll(sources, library, diagnostics, faces, someUnread);
}

// The unread flag stays false here, so a missing class is reported unless the text itself fails to
// parse.
int loadDefinitionText(std::string_view xml, const std::string& origin, stage::Library& library,
                       stage::Diagnostics& diagnostics, text::FaceRegistry& faces) {
    std::vector<std::unique_ptr<Source>> sources;
    auto s = std::make_unique<Source>();
    s->origin = origin;
    s->text = std::string(xml);
    sources.push_back(std::move(s));
    return loadAll(sources, library, diagnostics, faces);
}

std::vector<std::filesystem::path> definitionFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Subfolders are not entered, and the extension must be in lower case.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".xml") out.push_back(e.path());
    // The iterator's order is unspecified. Sorting makes the load order repeatable, and with it
    // which definition stays when two files define the same class.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace defs
