#pragma once
// Reading one definition file: attribute values checked and converted, and every
// error kept with the file and line, so that parsing goes on past a broken element.

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "defs/DefinitionFile.h"
#include "stage/Geometry.h"
#include "text/Format.h"

namespace defs {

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

inline std::vector<std::string> splitList(std::string_view s, char sep) {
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

// A <text> element: its stored box and paragraphs of styled runs; nullptr (and an
// error reported) when it cannot be used.
std::shared_ptr<text::TextBlockDef> readTextBlock(Reader& r, const pugi::xml_node& n);

}  // namespace defs
