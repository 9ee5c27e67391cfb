#include "defs/DefinitionFile.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "stage/Button.h"
#include "stage/Clip.h"
#include "stage/Picture.h"
#include "text/TextBlock.h"

namespace defs {

namespace {

// Collects errors with file and line; parsing goes on past a broken element.
class Reader {
public:
    Reader(std::string origin, std::string_view xml, LoadReport& report)
        : origin_(std::move(origin)), xml_(xml), report_(report) {}

    void fail(const pugi::xml_node& node, const std::string& what) {
        report_.errors.push_back(origin_ + ":" + std::to_string(lineOf(node.offset_debug())) + ": " + what);
    }
    int lineOf(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        const auto end = xml_.begin() + std::min<std::ptrdiff_t>(offset, std::ptrdiff_t(xml_.size()));
        return 1 + int(std::count(xml_.begin(), end, '\n'));
    }
    const std::string& origin() const { return origin_; }

    std::optional<double> number(const pugi::xml_node& n, const char* attr) {
        const auto a = n.attribute(attr);
        if (!a) return std::nullopt;
        const std::string_view s = a.value();
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size()) {
            fail(n, std::string("attribute ") + attr + "=\"" + a.value() + "\" is not a number");
            return std::nullopt;
        }
        return v;
    }
    double number(const pugi::xml_node& n, const char* attr, double fallback) {
        return number(n, attr).value_or(fallback);
    }
    std::optional<int> whole(const pugi::xml_node& n, const char* attr) {
        auto v = number(n, attr);
        if (!v) return std::nullopt;
        if (*v != double(int(*v))) {
            fail(n, std::string("attribute ") + attr + " must be a whole number");
            return std::nullopt;
        }
        return int(*v);
    }
    std::optional<stage::Color> color(const pugi::xml_node& n, const char* attr) {
        const auto a = n.attribute(attr);
        if (!a) return std::nullopt;
        const std::string_view s = a.value();
        unsigned v = 0;
        if (s.size() == 7 && s[0] == '#') {
            auto [p, ec] = std::from_chars(s.data() + 1, s.data() + 7, v, 16);
            if (ec == std::errc() && p == s.data() + 7)
                return stage::Color{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
        }
        fail(n, std::string("attribute ") + attr + "=\"" + a.value() + "\" is not a colour like #990000");
        return std::nullopt;
    }
    template <class E>
    std::optional<E> choice(const pugi::xml_node& n, const char* attr,
                            std::initializer_list<std::pair<const char*, E>> options) {
        const auto a = n.attribute(attr);
        if (!a) return std::nullopt;
        for (const auto& [name, value] : options)
            if (std::string_view(a.value()) == name) return value;
        std::string allowed;
        for (const auto& [name, value] : options) allowed += std::string(allowed.empty() ? "" : ", ") + name;
        fail(n, std::string("attribute ") + attr + "=\"" + a.value() + "\" must be one of " + allowed);
        return std::nullopt;
    }

private:
    std::string origin_;
    std::string_view xml_;
    LoadReport& report_;
};

std::vector<std::string> splitList(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    for (auto& v : out) {
        const auto b = v.find_first_not_of(' ');
        const auto e = v.find_last_not_of(' ');
        v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
    }
    std::erase(out, std::string());
    return out;
}

struct Pending {
    Reader* reader;
    pugi::xml_node node;
};

class Loader {
public:
    explicit Loader(stage::Library& library) : library_(library) {}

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
            if (clips_.count(cls) || buttons_.count(cls)) {
                r.fail(n, "class " + cls + " is defined twice");
                continue;
            }
            if (kind == "clip") {
                auto def = std::make_shared<stage::ClipDef>();
                def->className = cls;
                clips_[cls] = def;
                library_.addClip(def);
            } else {
                auto def = std::make_shared<stage::ButtonDef>();
                def->className = cls;
                buttons_[cls] = def;
                library_.addButton(def);
            }
            pending_.push_back({&r, n});
        }
    }

    void define(LoadReport& report) {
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
            ++report.classes;
        }
    }

private:
    void defineClip(Reader& r, const pugi::xml_node& n, stage::ClipDef& def) {
        def.frames = r.whole(n, "frames").value_or(1);
        if (def.frames < 1) {
            r.fail(n, "a clip needs at least one frame");
            def.frames = 1;
        }
        def.faces = splitList(n.attribute("faces").value(), ';');
        for (auto c : n.children()) {
            const std::string kind = c.name();
            if (kind == "label") {
                const std::string name = c.attribute("name").value();
                const auto frame = r.whole(c, "frame");
                if (name.empty() || !frame || *frame < 1 || *frame > def.frames) {
                    r.fail(c, "a label needs a name and a frame from 1 to " + std::to_string(def.frames));
                    continue;
                }
                if (!def.labels.emplace(name, *frame).second) r.fail(c, "label " + name + " is given twice");
                continue;
            }
            if (auto p = placement(r, c, Owner::Clip, def.frames)) def.placements.push_back(std::move(*p));
        }
    }

    void defineButton(Reader& r, const pugi::xml_node& n, stage::ButtonDef& def) {
        def.faces = splitList(n.attribute("faces").value(), ';');
        for (auto c : n.children()) {
            if (std::string_view(c.name()) == "hit") {
                def.hitArea.push_back(stage::Rect::fromSize(r.number(c, "x", 0), r.number(c, "y", 0),
                                                            r.number(c, "w", 0), r.number(c, "h", 0)));
                continue;
            }
            if (auto p = placement(r, c, Owner::Button, 1)) def.placements.push_back(std::move(*p));
        }
    }

    enum class Owner { Clip, Button };

    std::optional<stage::Placement> placement(Reader& r, const pugi::xml_node& n, Owner owner, int frames) {
        stage::Placement p;
        p.name = n.attribute("name").value();
        const std::string kind = n.name();
        if (kind == "place") {
            const std::string sym = n.attribute("symbol").value();
            p.symbol = library_.symbol(sym);
            if (!p.symbol) {
                r.fail(n, "no clip or button class named \"" + sym + "\"");
                return std::nullopt;
            }
        } else if (kind == "picture" || kind == "shape") {
            auto def = std::make_shared<stage::PictureDef>();
            def->art = kind == "picture" ? n.attribute("art").value() : "";
            if (kind == "picture" && def->art.empty()) {
                r.fail(n, "<picture> needs art=\"name\"");
                return std::nullopt;
            }
            def->box = stage::Rect::fromSize(r.number(n, "bx", 0), r.number(n, "by", 0), r.number(n, "w", 0),
                                             r.number(n, "h", 0));
            if (def->box.width() <= 0 || def->box.height() <= 0) {
                r.fail(n, "<" + kind + "> needs a positive w and h");
                return std::nullopt;
            }
            def->radius = r.number(n, "radius", 0);
            def->fill = r.color(n, "fill");
            def->stroke = r.color(n, "stroke");
            def->strokeWidth = r.number(n, "strokeWidth", def->stroke ? 1 : 0);
            p.symbol = std::make_shared<stage::PictureSymbol>(def);
        } else if (kind == "text") {
            auto def = textBlock(r, n);
            if (!def) return std::nullopt;
            def->name = p.name;
            p.symbol = std::make_shared<text::TextBlockSymbol>(std::move(def));
        } else {
            r.fail(n, "unknown element <" + kind + ">");
            return std::nullopt;
        }

        if (owner == Owner::Clip) {
            const std::string range = n.attribute("frames").value();
            if (!parseRange(range, p.first, p.last) || p.first < 1 || p.last > frames || p.first > p.last) {
                r.fail(n, "frames=\"" + range + "\" must be a frame or a range like 1-39 within 1-" +
                              std::to_string(frames));
                return std::nullopt;
            }
        } else {
            const std::string states = n.attribute("states").value();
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
        stage::Transform last = p.initial;
        for (auto k : n.children("key")) {
            stage::Key key;
            key.frame = r.whole(k, "frame").value_or(0);
            if (key.frame < p.first || key.frame > p.last ||
                (!p.keys.empty() && key.frame <= p.keys.back().frame)) {
                r.fail(k, "key frames must rise and lie within " + std::to_string(p.first) + "-" +
                              std::to_string(p.last));
                continue;
            }
            key.value = last = transform(r, k, last);
            key.ease = r.choice<stage::Ease>(k, "ease",
                                             {{"linear", stage::Ease::Linear},
                                              {"in", stage::Ease::In},
                                              {"out", stage::Ease::Out},
                                              {"inout", stage::Ease::InOut}})
                           .value_or(stage::Ease::Linear);
            p.keys.push_back(key);
        }
        if (!p.keys.empty()) p.initial = p.at(p.first);
        return p;
    }

    static bool parseRange(const std::string& s, int& first, int& last) {
        const auto dash = s.find('-');
        auto num = [](std::string_view v, int& out) {
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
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
        if (auto s = r.number(n, "scale")) base.scaleX = base.scaleY = *s;
        base.scaleX = r.number(n, "scaleX", base.scaleX);
        base.scaleY = r.number(n, "scaleY", base.scaleY);
        base.rotation = r.number(n, "rotation", base.rotation);
        base.alpha = r.number(n, "alpha", base.alpha);
        return base;
    }

    std::shared_ptr<text::TextBlockDef> textBlock(Reader& r, const pugi::xml_node& n) {
        auto def = std::make_shared<text::TextBlockDef>();
        def->type = r.choice<text::BlockType>(
                         n, "type", {{"point", text::BlockType::Point}, {"area", text::BlockType::Area}})
                        .value_or(text::BlockType::Point);
        def->lineBreak =
            r.choice<text::LineBreak>(
                 n, "lineBreak", {{"explicit", text::LineBreak::Explicit}, {"toFit", text::LineBreak::ToFit}})
                .value_or(text::LineBreak::Explicit);
        def->verticalAlign =
            r.choice<text::VerticalAlign>(
                 n, "valign", {{"top", text::VerticalAlign::Top}, {"middle", text::VerticalAlign::Middle}})
                .value_or(text::VerticalAlign::Top);
        def->antiAlias =
            r.choice<text::AntiAlias>(
                 n, "aa", {{"normal", text::AntiAlias::Normal}, {"advanced", text::AntiAlias::Advanced}})
                .value_or(text::AntiAlias::Normal);
        def->width = r.number(n, "w", 0);
        def->height = r.number(n, "h", 0);
        if (def->width <= 0 || def->height <= 0) {
            r.fail(n, "<text> needs its stored box: positive w and h");
            return nullptr;
        }
        if (auto pad = n.attribute("padding")) {
            std::istringstream in(pad.value());
            text::Insets i;
            if (!(in >> i.left >> i.top >> i.right >> i.bottom)) {
                r.fail(n, "padding=\"" + std::string(pad.value()) +
                              "\" must be four numbers: left top right bottom");
                return nullptr;
            }
            def->insets = i;
        }
        for (auto pn : n.children("p")) {
            text::Paragraph para;
            para.align = r.choice<text::Align>(pn, "align",
                                               {{"start", text::Align::Start},
                                                {"center", text::Align::Center},
                                                {"end", text::Align::End}})
                             .value_or(text::Align::End);
            para.textIndent = r.number(pn, "indent", 0);
            para.spaceBefore = r.number(pn, "spaceBefore", 0);
            for (auto rn : pn.children("run")) {
                text::Run run;
                run.text = rn.attribute("t").value();
                auto& f = run.format;
                f.family = rn.attribute("face").value();
                if (f.family.empty()) {
                    r.fail(rn, "<run> needs face=\"family\"");
                    return nullptr;
                }
                f.weight =
                    r.choice<text::Weight>(rn, "weight",
                                           {{"bold", text::Weight::Bold}, {"normal", text::Weight::Normal}})
                        .value_or(text::Weight::Bold);
                f.size = r.number(rn, "size", 20);
                f.color = r.color(rn, "color").value_or(stage::Color{0, 0, 0, 255});
                if (auto lh = rn.attribute("lineHeight")) {
                    std::string v = lh.value();
                    if (!v.empty() && v.back() == '%') v.pop_back();
                    double pct = 0;
                    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), pct);
                    if (ec != std::errc() || p != v.data() + v.size())
                        r.fail(rn, "lineHeight must be a percentage like 109.6%");
                    else
                        f.lineHeightPercent = pct;
                }
                f.kerning = r.choice<text::Kerning>(
                                 rn, "kerning", {{"off", text::Kerning::Off}, {"auto", text::Kerning::Auto}})
                                .value_or(text::Kerning::Off);
                f.ligatures = r.choice<text::Ligatures>(
                                   rn, "ligatures",
                                   {{"common", text::Ligatures::Common}, {"exotic", text::Ligatures::Exotic}})
                                  .value_or(text::Ligatures::Common);
                if (auto loc = rn.attribute("locale")) f.locale = loc.value();
                para.runs.push_back(std::move(run));
            }
            if (para.runs.empty()) {
                r.fail(pn, "a paragraph needs at least one <run>");
                return nullptr;
            }
            def->paragraphs.push_back(std::move(para));
        }
        if (def->paragraphs.empty()) {
            r.fail(n, "<text> needs at least one <p>");
            return nullptr;
        }
        return def;
    }

    stage::Library& library_;
    std::map<std::string, std::shared_ptr<stage::ClipDef>> clips_;
    std::map<std::string, std::shared_ptr<stage::ButtonDef>> buttons_;
    std::vector<Pending> pending_;
};

struct Source {
    std::string origin;
    std::string text;
    pugi::xml_document doc;
    std::unique_ptr<Reader> reader;
};

LoadReport loadAll(std::vector<std::unique_ptr<Source>>& sources, stage::Library& library) {
    LoadReport report;
    Loader loader(library);
    for (auto& s : sources) {
        s->reader = std::make_unique<Reader>(s->origin, s->text, report);
        const auto res =
            s->doc.load_buffer(s->text.data(), s->text.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!res) {
            report.errors.push_back(s->origin + ":" + std::to_string(s->reader->lineOf(res.offset)) + ": " +
                                    res.description());
            continue;
        }
        const auto root = s->doc.document_element();
        if (std::string_view(root.name()) != "library") {
            report.errors.push_back(s->origin + ": the top element must be <library>");
            continue;
        }
        loader.declare(*s->reader, root);
    }
    loader.define(report);
    return report;
}

}  // namespace

LoadReport loadDefinitions(std::span<const std::filesystem::path> files, stage::Library& library) {
    std::vector<std::unique_ptr<Source>> sources;
    LoadReport unreadable;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            unreadable.errors.push_back(f.string() + ": cannot be read");
            continue;
        }
        auto s = std::make_unique<Source>();
        s->origin = f.string();
        s->text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        sources.push_back(std::move(s));
    }
    LoadReport report = loadAll(sources, library);
    report.errors.insert(report.errors.begin(), unreadable.errors.begin(), unreadable.errors.end());
    return report;
}

LoadReport loadDefinitionText(std::string_view xml, const std::string& origin, stage::Library& library) {
    std::vector<std::unique_ptr<Source>> sources;
    auto s = std::make_unique<Source>();
    s->origin = origin;
    s->text = std::string(xml);
    sources.push_back(std::move(s));
    return loadAll(sources, library);
}

std::vector<std::filesystem::path> definitionFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".xml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace defs
