#pragma once
// Every class of the lesson by name: the definitions read from data, the node
// classes written in C++, and the behaviours (frame actions) registered per class
// and frame. Behaviours and node classes are registered first; definitions are read
// next, and then checkActions() says which behaviour names a class, frame or label
// that the data does not have.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "stage/Definitions.h"

namespace stage {

class Clip;
using FrameAction = std::function<void(Clip&)>;

// Makes an instance of a C++ node class. `def` is the class's definition from the
// data (its frames, labels and contents), or a one-frame empty one when the data
// has none.
using NodeFactory = std::function<std::unique_ptr<DisplayObject>(Stage&, std::shared_ptr<const ClipDef> def)>;

// A frame by number (from 1) or by label.
using FrameRef = std::variant<int, std::string>;

class Library {
public:
    void addClip(std::shared_ptr<const ClipDef> def);
    void addButton(std::shared_ptr<const ButtonDef> def);
    // Any other symbol by class name (text blocks are anonymous and need none), or a
    // wrapper around one already there.
    void addSymbol(const std::string& className, std::shared_ptr<const Symbol> symbol);
    // A class whose instances are made in C++; data may define its timeline and
    // contents under the same name, and places it like any other symbol.
    void addNodeClass(const std::string& className, NodeFactory factory);

    std::shared_ptr<const Symbol> symbol(const std::string& className) const;
    std::shared_ptr<const ClipDef> clip(const std::string& className) const;
    std::shared_ptr<const ButtonDef> button(const std::string& className) const;
    std::vector<std::string> classNames() const;

    // An empty `action` removes the one registered for that frame.
    void setAction(const std::string& className, FrameRef frame, FrameAction action);
    const FrameAction* action(const std::string& className, int frame) const;
    // One message for each behaviour whose class, frame or label the data lacks.
    std::vector<std::string> checkActions() const;

private:
    std::shared_ptr<const Symbol> clipSymbol(const std::shared_ptr<const ClipDef>& def) const;

    std::map<std::string, std::shared_ptr<const Symbol>> symbols_;
    std::map<std::string, std::shared_ptr<const ClipDef>> clips_;
    std::map<std::string, std::shared_ptr<const ButtonDef>> buttons_;
    std::map<std::string, NodeFactory> nodeClasses_;
    std::map<std::string, std::map<int, FrameAction>> actions_;
    std::map<std::string, std::map<std::string, FrameAction>> labelActions_;
};

}  // namespace stage
