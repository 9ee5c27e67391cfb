#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stage/Result.h"

namespace app {

struct Options {
    bool help = false;     // --help: the usage on standard output, nothing else
    bool version = false;  // --version
    bool headless = false;
    bool windowed = false;
    bool mute = false;               // --mute: the lesson starts muted; its mute control turns sound on
    bool kiosk = false;              // --kiosk: full screen for good; Esc and F11 do nothing
    int display = 0;                 // --display N, counted from 1; 0: the display that holds the pointer
    int width = 1024, height = 768;  // --size, for headless runs
    std::optional<std::string> osName;
    std::uint64_t seed = 1;
    std::string script;
    std::string gallery;  // --gallery OUT_DIR
    std::string states;   // --states FILE, for the gallery
};

// Parses the command line; an error is one line naming the option.
stage::Result<Options> parseOptions(int argc, char** argv);

// What --help prints: usage, options and exit statuses.
std::string helpText();
// What --version prints, one line.
std::string versionText();

}  // namespace app
