#pragma once
// Every definition of the lesson by class name, and the behaviours (frame actions)
// registered per class and frame.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stage/Definitions.h"

namespace stage {

class Clip;
using FrameAction = std::function<void(Clip&)>;

class Library {
public:
    void addClip(std::shared_ptr<const ClipDef> def);
    void addButton(std::shared_ptr<const ButtonDef> def);
    // Any other symbol by class name (text blocks are anonymous and need none).
    void addSymbol(const std::string& className, std::shared_ptr<const Symbol> symbol);

    std::shared_ptr<const Symbol> symbol(const std::string& className) const;
    std::shared_ptr<const ClipDef> clip(const std::string& className) const;
    std::shared_ptr<const ButtonDef> button(const std::string& className) const;
    std::vector<std::string> classNames() const;

    // An empty `action` removes the one registered for that frame.
    void setAction(const std::string& className, int frame, FrameAction action);
    const FrameAction* action(const std::string& className, int frame) const;

private:
    std::map<std::string, std::shared_ptr<const Symbol>> symbols_;
    std::map<std::string, std::shared_ptr<const ClipDef>> clips_;
    std::map<std::string, std::shared_ptr<const ButtonDef>> buttons_;
    std::map<std::string, std::map<int, FrameAction>> actions_;
};

}  // namespace stage
