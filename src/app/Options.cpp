#include "app/Options.h"

#include <charconv>
#include <string_view>

namespace app {

namespace {
bool parseSize(std::string_view s, int& w, int& h) {
    const auto x = s.find('x');
    if (x == std::string_view::npos) return false;
    auto a = std::from_chars(s.data(), s.data() + x, w);
    auto b = std::from_chars(s.data() + x + 1, s.data() + s.size(), h);
    return a.ec == std::errc() && a.ptr == s.data() + x && b.ec == std::errc() &&
           b.ptr == s.data() + s.size() && w > 0 && h > 0 && w <= 16384 && h <= 16384;
}
}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](const char* what) -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                error = std::string(a) + " needs " + what;
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        if (a == "--gallery" || a == "--states") {
            auto v = value(a == "--gallery" ? "an output folder" : "a states file");
            if (!v) return std::nullopt;
            (a == "--gallery" ? o.gallery : o.states) = std::string(*v);
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--windowed") {
            o.windowed = true;
        } else if (a == "--size") {
            auto v = value("WIDTHxHEIGHT");
            if (!v) return std::nullopt;
            if (!parseSize(*v, o.width, o.height)) {
                error = "--size takes WIDTHxHEIGHT, for example 1920x1080";
                return std::nullopt;
            }
        } else if (a == "--os-name") {
            auto v = value("a name");
            if (!v) return std::nullopt;
            o.osName = std::string(*v);
        } else if (a == "--seed") {
            auto v = value("a number");
            if (!v) return std::nullopt;
            auto r = std::from_chars(v->data(), v->data() + v->size(), o.seed);
            if (r.ec != std::errc() || r.ptr != v->data() + v->size()) {
                error = "--seed takes a whole number";
                return std::nullopt;
            }
        } else if (a == "--script") {
            auto v = value("a file");
            if (!v) return std::nullopt;
            o.script = std::string(*v);
        } else {
            error = "unknown option " + std::string(a);
            return std::nullopt;
        }
    }
    if (o.headless && o.script.empty()) {
        error = "--headless needs --script FILE";
        return std::nullopt;
    }
    return o;
}

}  // namespace app
