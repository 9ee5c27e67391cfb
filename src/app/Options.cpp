/*
 * Turns the command line into an Options value in one pass from left to right, then checks which
 * options may go together. The first problem met ends the parse with a one-line error, so a caller
 * gets either a complete Options or a message. The help and version texts are only built here as
 * strings; printing them is left to the caller.
 */
#include "app/Options.h"

#include <charconv>
#include <string_view>

#include "app/Version.h"

namespace app {

namespace {
// Accepts exactly two whole numbers around the first x, each from 1 to 16384. "1024x768" gives
// 1024 and 768; "1024x768x2" fails because the second number stops at the next x, before the end.
// The outputs may already be written when it returns false, so they count only on true.
bool parseSize(std::string_view s, int& w, int& h) {
    const auto x = s.find('x');
    if (x == std::string_view::npos) return false;
    auto a = std::from_chars(s.data(), s.data() + x, w);
    auto b = std::from_chars(s.data() + x + 1, s.data() + s.size(), h);
    // Comparing the end pointers refuses trailing characters, which from_chars alone would leave
    // unread without an error.
    return a.ec == std::errc() && a.ptr == s.data() + x && b.ec == std::errc() &&
           b.ptr == s.data() + s.size() && w > 0 && h > 0 && w <= 16384 && h <= 16384;
}
}  // namespace

stage::Result<Options> parseOptions(int argc, char** argv) {
    Options o;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as the current option's value and moves i past it, so the loop
        // does not read it as an option. The value is taken as it stands, even if it begins with a
        // dash.
        auto value = [&](const char* what) -> stage::Result<std::string_view> {
            if (i + 1 >= argc) return stage::Error{std::string(a) + " needs " + what};
            return std::string_view(argv[++i]);
        };
        // Asking for help or the version wins over whatever else is on the line.
        if (a == "--help" || a == "-h") {
            o.help = true;
            // Returning at once also skips the combination checks after the loop, so --headless
            // --help needs no script.
            return o;
        }
        if (a == "--version") {
            o.version = true;
            return o;
        }
        if (a == "--gallery" || a == "--states") {
            // Both options take a path and differ only in the error's wording and the field
            // filled.
            auto v = value(a == "--gallery" ? "an output folder" : "a states file");
            if (!v) return stage::Error{v.error()};
            (a == "--gallery" ? o.gallery : o.states) = std::string(*v);
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--windowed") {
            o.windowed = true;
        } else if (a == "--mute") {
            o.mute = true;
        } else if (a == "--kiosk") {
            o.kiosk = true;
        } else if (a == "--display") {
            auto v = value("a display number");
            if (!v) return stage::Error{v.error()};
            auto r = std::from_chars(v->data(), v->data() + v->size(), o.display);
            // Starting at 1 keeps 0 free to mean that no display was asked for. "2a" is refused
            // because parsing stops at the a.
            if (r.ec != std::errc() || r.ptr != v->data() + v->size() || o.display < 1 || o.display > 64)
                return stage::Error{"--display takes a display number from 1 (the first display)"};
        } else if (a == "--size") {
            auto v = value("WIDTHxHEIGHT");
            if (!v) return stage::Error{v.error()};
            if (!parseSize(*v, o.width, o.height))
                return stage::Error{"--size takes WIDTHxHEIGHT, for example 1920x1080"};
        } else if (a == "--os-name") {
            auto v = value("a name");
            if (!v) return stage::Error{v.error()};
            // Stays unset without the option, so a caller can tell a missing name from a given
            // one.
            o.osName = std::string(*v);
        } else if (a == "--seed") {
            auto v = value("a number");
            if (!v) return stage::Error{v.error()};
            // The seed is unsigned, so from_chars refuses a minus sign, and a number beyond 64
            // bits comes back as an error.
            auto r = std::from_chars(v->data(), v->data() + v->size(), o.seed);
            if (r.ec != std::errc() || r.ptr != v->data() + v->size())
                return stage::Error{"--seed takes a whole number"};
        } else if (a == "--script") {
            auto v = value("a file");
            if (!v) return stage::Error{v.error()};
            o.script = std::string(*v);
        } else {
            return stage::Error{"unknown option " + std::string(a) + " (lesson --help lists the options)"};
        }
    }
    // These checks wait until the whole line is read so that order does not matter: --states FILE
    // may come before --gallery OUT_DIR.
    if (!o.states.empty() && o.gallery.empty()) return stage::Error{"--states needs --gallery OUT_DIR"};
    if (o.kiosk && o.windowed)
        return stage::Error{"--kiosk and --windowed cannot go together: a kiosk is full screen"};
    if (o.headless && o.script.empty()) return stage::Error{"--headless needs --script FILE"};
    return o;
}

// The size and seed defaults quoted in this text repeat the initial values in Options, so a change
// to one needs the other.
std::string helpText() {
    return R"(usage: lesson [--windowed | --kiosk] [--display N] [--mute] [--os-name NAME]
       lesson --headless [--mute] [--size WxH] [--os-name NAME] [--seed N] --script FILE
       lesson --gallery OUT_DIR [--states FILE]
       lesson --help | --version

Plays the Arabic geography lesson "Transport in Egypt" (first year of secondary
school, unit five, lesson five) full screen on the display that holds the pointer.
Esc leaves full screen for a window of the --windowed size, F11 toggles it. A second
start while the lesson runs brings the running one forward where the window system
allows, says so on one line and exits.

Options:
  --windowed         open a window instead of full screen (80 % of the display at most)
  --kiosk            full screen for good, for a lab or a class: Esc and F11 do nothing,
                     and only the lesson's own exit ends it
  --display N        open on display N (1 is the first) instead of the pointer's
  --mute             start with the sound off (the mute button on every screen
                     turns it on again)
  --headless         run the lesson without a window, driven by --script
  --script FILE      the automation driver's commands, one a line
  --size WxH         pixel size of the driver's shots (default 1024x768)
  --os-name NAME     the operating system's name as the lesson is told it
  --seed N           seed of the random source (default 1)
  --gallery OUT_DIR  shoot every state of the gallery into OUT_DIR
  --states FILE      the gallery's states (default tools/gallery/states.txt)
  -h, --help         print this help and exit
  --version          print the version and exit

Exit status:
  0  the lesson ended, or a script ran to its end (also after --help and --version)
  1  the lesson could not start: no display, or its own files cannot be read
  2  a wrong command line, or a script or states file that cannot be run
)";
}

std::string versionText() { return std::string("lesson ") + lessonVersion + "\n"; }

}  // namespace app
