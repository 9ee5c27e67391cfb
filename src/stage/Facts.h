#pragma once
// What a node tells about itself beyond its place in the tree: a clip its frame,
// a button its state, a text block its text. Dumps and reviews read it.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace stage {

// State a behaviour keeps on its clip (`aa`, `currentImageID`, ...).
using Field = std::variant<double, std::string, bool>;

class Facts {
public:
    virtual ~Facts() = default;
    virtual void number(std::string_view key, double value) = 0;
    virtual void flag(std::string_view key, bool value) = 0;
    virtual void text(std::string_view key, std::string_view value) = 0;
    virtual void null(std::string_view key) = 0;
    virtual void texts(std::string_view key, std::span<const std::string> values) = 0;
    virtual void numbers(std::string_view key, std::span<const double> values) = 0;
    virtual void fields(std::string_view key, const std::map<std::string, Field>& values) = 0;
};

}  // namespace stage
