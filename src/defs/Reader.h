#pragma once
// Reading one definition file: attribute values checked and converted, and every
// error kept with the file and line, so that parsing goes on past a broken element.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <set>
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
    // Beyond this a number is a fault in the file, not a position, size or frame.
    static constexpr double largest = 1e6;

    Reader(std::string origin, std::string_view xml, stage::Diagnostics& diagnostics)
        : origin_(std::move(origin)), xml_(xml), diagnostics_(diagnostics) {}

    void fail(const pugi::xml_node& node, const std::string& what) { failAt(node.offset_debug(), what); }
    void failAt(std::ptrdiff_t offset, const std::string& what) {
        ++faults_;
        diagnostics_.report(origin_ + ":" + std::to_string(lineOf(offset)) + ": " + what);
    }
    // Told without a line: the file as a whole is wrong.
    void failFile(const std::string& what) {
        ++faults_;
        diagnostics_.report(origin_ + ": " + what);
    }
    // Line starts are found once, so a file full of faults reports in linear time.
    int lineOf(std::ptrdiff_t offset) {
        if (offset < 0) return 0;
        if (lineStarts_.empty()) {
            lineStarts_.push_back(0);
            for (std::size_t i = 0; i < xml_.size(); ++i)
                if (xml_[i] == '\n') lineStarts_.push_back(i + 1);
        }
        const auto at = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), std::size_t(offset));
        return int(at - lineStarts_.begin());
    }
    const std::string& origin() const { return origin_; }
    // Faults told so far, so that a value already told as broken is not told again.
    std::size_t faults() const { return faults_; }
    // True the first time `key` is seen in this file: a fault repeated on many
    // elements is told once.
    bool firstTime(const std::string& key) { return told_.insert(key).second; }

    std::optional<double> number(const pugi::xml_node& n, const char* attr) {
        const auto a = n.attribute(attr);
        if (!a) return std::nullopt;
        const std::string_view s = a.value();
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) {
            fail(n, std::string("attribute ") + attr + "=\"" + a.value() + "\" is not a number");
            return std::nullopt;
        }
        if (std::abs(v) > largest) {
            fail(n, std::string("attribute ") + attr + "=\"" + a.value() + "\" is out of range");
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
    stage::Diagnostics& diagnostics_;
    std::size_t faults_ = 0;
    std::vector<std::size_t> lineStarts_;
    std::set<std::string> told_;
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
