/*
 * Keeps the lesson's symbols, definitions, C++ factories and behaviours in maps keyed by class
 * name. Adding a clip or a node class builds its symbol through clipSymbol(), so a factory is used
 * whichever of the two came first. Adding under a name already taken replaces the earlier symbol.
 * Behaviours are stored apart from definitions and matched with them only when action() or
 * checkActions() is called, so they can be registered before the data is read.
 */
#include "stage/Library.h"

#include <set>

#include "stage/Button.h"
#include "stage/Clip.h"

namespace stage {

namespace {

// Pairs a factory with the definition to hand it, so a C++ class can be placed through the same
// interface as a symbol from data.
class NodeClassSymbol : public Symbol {
public:
    NodeClassSymbol(NodeFactory factory, std::shared_ptr<const ClipDef> def)
        : factory_(std::move(factory)), def_(std::move(def)) {}
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override { return factory_(stage, def_); }

private:
    NodeFactory factory_;
    std::shared_ptr<const ClipDef> def_;
};

}  // namespace

std::shared_ptr<const Symbol> Library::clipSymbol(const std::shared_ptr<const ClipDef>& def) const {
    if (auto f = nodeClasses_.find(def->className); f != nodeClasses_.end())
        return std::make_shared<NodeClassSymbol>(f->second, def);
    return std::make_shared<ClipSymbol>(def);
}

void Library::addClip(std::shared_ptr<const ClipDef> def) {
    symbols_[def->className] = clipSymbol(def);
    clips_[def->className] = std::move(def);
}

void Library::addButton(std::shared_ptr<const ButtonDef> def) {
    symbols_[def->className] = std::make_shared<ButtonSymbol>(def);
    buttons_[def->className] = std::move(def);
}

// Leaves clips_ and buttons_ alone, so clip() and button() still find the definition behind a
// wrapper. A later add of the same name overwrites it, so wrap last.
void Library::addSymbol(const std::string& className, std::shared_ptr<const Symbol> symbol) {
    symbols_[className] = std::move(symbol);
}

void Library::addNodeClass(const std::string& className, NodeFactory factory) {
    nodeClasses_[className] = std::move(factory);
    auto def = clip(className);
    if (!def) {
        auto empty = std::make_shared<ClipDef>();
        empty->className = className;
        def = empty;
    }
    symbols_[className] = clipSymbol(def);
}

std::shared_ptr<const Symbol> Library::symbol(const std::string& className) const {
    auto it = symbols_.find(className);
    return it == symbols_.end() ? nullptr : it->second;
}

std::shared_ptr<const ClipDef> Library::clip(const std::string& className) const {
    auto it = clips_.find(className);
    return it == clips_.end() ? nullptr : it->second;
}

std::shared_ptr<const ButtonDef> Library::button(const std::string& className) const {
    auto it = buttons_.find(className);
    return it == buttons_.end() ? nullptr : it->second;
}

std::vector<std::string> Library::classNames() const {
    std::vector<std::string> out;
    for (const auto& [name, s] : symbols_) out.push_back(name);
    return out;
}

void Library::setAction(const std::string& className, FrameRef frame, FrameAction action) {
    if (const auto* label = std::get_if<std::string>(&frame)) {
        auto& byLabel = labelActions_[className];
        if (action)
            byLabel[*label] = std::move(action);
        else
            byLabel.erase(*label);
        return;
    }
    const int number = std::get<int>(frame);
    // An empty action clears the frame rather than waiting there to throw on arrival.
    if (!action) {
        if (auto c = actions_.find(className); c != actions_.end()) c->second.erase(number);
        return;
    }
    actions_[className][number] = std::move(action);
}

// A behaviour set by number wins over one set by label: with "quiz" on frame 5, an action for 5
// hides the one for "quiz". If two labels share a frame, the first in alphabetical order wins. The
// pointer leads into the map and dangles once that action is removed.
const FrameAction* Library::action(const std::string& className, int frame) const {
    if (auto c = actions_.find(className); c != actions_.end())
        if (auto f = c->second.find(frame); f != c->second.end()) return &f->second;
    // Labels resolve against the definition as read, so a moved label moves its action.
    if (auto c = labelActions_.find(className); c != labelActions_.end())
        if (auto def = clip(className))
            for (const auto& [label, action] : c->second)
                if (def->frameOf(label) == frame) return &action;
    return nullptr;
}

std::vector<std::string> Library::checkActions() const {
    std::vector<std::string> out;
    std::set<std::string> told;  // a class with frame and label behaviours is missing once
    const auto misplaced = [&](const std::string& what, const std::string& cls, const std::string& fault) {
        out.push_back("a behaviour is registered for " + what + " of clip class " + cls + ", which " + fault);
    };
    const auto defOf = [&](const std::string& cls) -> std::shared_ptr<const ClipDef> {
        if (auto d = clip(cls)) return d;
        // A node class may have no definition in the data, so its behaviours go unchecked rather
        // than being reported.
        if (nodeClasses_.count(cls)) return nullptr;
        if (told.insert(cls).second)
            out.push_back("a behaviour is registered for clip class " + cls +
                          ", which no definition file defines");
        return nullptr;
    };
    for (const auto& [cls, frames] : actions_) {
        // Removing the last action leaves an empty map under the class, which is no behaviour to
        // report.
        if (frames.empty()) continue;
        const auto def = defOf(cls);
        if (!def) continue;
        // Frames count from 1: with 10 frames, 1 and 10 pass, while 0 and 11 are reported.
        for (const auto& [frame, action] : frames)
            if (frame < 1 || frame > def->frames)
                misplaced("frame " + std::to_string(frame), cls,
                          "has " + std::to_string(def->frames) + " frames");
    }
    for (const auto& [cls, labels] : labelActions_) {
        if (labels.empty()) continue;
        const auto def = defOf(cls);
        if (!def) continue;
        for (const auto& [label, action] : labels)
            if (!def->frameOf(label)) misplaced("label \"" + label + "\"", cls, "has no such label");
    }
    return out;
}

}  // namespace stage
