#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct Options {
    bool headless = false;
    bool windowed = false;
    int width = 1024, height = 768;  // --size, for headless runs
    std::optional<std::string> osName;
    std::uint64_t seed = 1;
    std::string script;
    std::string gallery;  // --gallery OUT_DIR
    std::string states;   // --states FILE, for the gallery
};

// Parses the command line; on error returns nullopt and sets `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

}  // namespace app
