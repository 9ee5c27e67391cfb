#include "stage/Library.h"

#include "stage/Button.h"
#include "stage/Clip.h"

namespace stage {

void Library::addClip(std::shared_ptr<const ClipDef> def) {
    symbols_[def->className] = std::make_shared<ClipSymbol>(def);
    clips_[def->className] = std::move(def);
}

void Library::addButton(std::shared_ptr<const ButtonDef> def) {
    symbols_[def->className] = std::make_shared<ButtonSymbol>(def);
    buttons_[def->className] = std::move(def);
}

void Library::addSymbol(const std::string& className, std::shared_ptr<const Symbol> symbol) {
    symbols_[className] = std::move(symbol);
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

void Library::setAction(const std::string& className, int frame, FrameAction action) {
    // An empty action clears the frame rather than waiting there to throw on arrival.
    if (!action) {
        if (auto c = actions_.find(className); c != actions_.end()) c->second.erase(frame);
        return;
    }
    actions_[className][frame] = std::move(action);
}

const FrameAction* Library::action(const std::string& className, int frame) const {
    auto c = actions_.find(className);
    if (c == actions_.end()) return nullptr;
    auto f = c->second.find(frame);
    return f == c->second.end() ? nullptr : &f->second;
}

}  // namespace stage
