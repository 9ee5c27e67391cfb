#include "app/Driver.h"

#include <SDL.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/Assets.h"
#include "app/Automation.h"
#include "app/Headless.h"
#include "app/TreeDump.h"

namespace app {

namespace {

// A script line's failure: reported with the line, ends the run with status 2.
struct ScriptError {
    std::string message;
};

const stage::DisplayObject& resolve(const stage::Stage& stage, const std::string& path) {
    std::string error;
    const stage::DisplayObject* n = findPath(stage, path, error);
    if (!n) throw ScriptError{error};
    return *n;
}

stage::Point centreOf(const stage::DisplayObject& n, const std::string& path) {
    if (auto p = pointAt(n)) return *p;
    throw ScriptError{"path " + path + ": it has no area to point at"};
}

double number(std::istringstream& in, const char* what) {
    double v = 0;
    if (!(in >> v)) throw ScriptError{std::string("expected a number for ") + what};
    return v;
}

std::string word(std::istringstream& in, const char* what) {
    std::string s;
    if (!(in >> s)) throw ScriptError{std::string("expected ") + what};
    return s;
}

}  // namespace

int runHeadless(const Options& options, std::ostream& out, std::ostream& err) {
    std::ifstream script(options.script);
    if (!script) {
        err << "lesson: script " << options.script << " cannot be read\n";
        return 2;
    }
    HeadlessSession headless({assetDir(), options.osName.value_or(SDL_GetPlatform()), options.seed, &err});
    if (!headless.session.start()) return 1;
    stage::Stage& st = headless.stage();
    RecordingPlatform& platform = headless.platform;
    render::Renderer& renderer = headless.session.renderer();
    renderer.resize(options.width, options.height);

    auto quitStatus = [&]() -> std::optional<int> {
        if (auto q = platform.quit()) {
            out << (*q == QuitPath::Host ? "quit: host" : "quit: exit") << std::endl;
            return 0;
        }
        return std::nullopt;
    };
    if (auto q = quitStatus()) return *q;

    std::string line;
    int lineNo = 0;
    while (std::getline(script, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string cmd;
        if (!(in >> cmd)) continue;
        try {
            if (cmd == "tick") {
                long n = 1;
                if (std::string arg; in >> arg) {
                    try {
                        n = std::stol(arg);
                    } catch (...) {
                        throw ScriptError{"tick takes a count, not \"" + arg + "\""};
                    }
                    if (n < 0) throw ScriptError{"tick takes a count of zero or more"};
                }
                for (long i = 0; i < n && !platform.quit(); ++i) st.tick();
            } else if (cmd == "settle") {
                // Loads are delivered between ticks; with none under way this returns at once.
            } else if (cmd == "click" || cmd == "press" || cmd == "release") {
                const std::string path = word(in, "a path");
                const stage::Point c = centreOf(resolve(st, path), path);
                st.pointerMove(c);
                if (cmd != "release") st.pointerDown(c);
                if (cmd != "press" && !platform.quit()) st.pointerUp(c);
            } else if (cmd == "down" || cmd == "move" || cmd == "up") {
                const double x = number(in, "x"), y = number(in, "y");
                if (cmd == "down")
                    st.pointerDown({x, y});
                else if (cmd == "move")
                    st.pointerMove({x, y});
                else
                    st.pointerUp({x, y});
            } else if (cmd == "shot") {
                const std::string file = word(in, "a file name");
                renderer.render(st);
                if (auto e = renderer.writePng(file); !e.empty()) throw ScriptError{"shot: " + e};
            } else if (cmd == "dump") {
                const std::string file = word(in, "a file name");
                std::ofstream f(file, std::ios::binary);
                f << dumpState(st, {platform, headless.sound, headless.log}) << "\n";
                if (!f) throw ScriptError{"dump: " + file + " cannot be written"};
            } else {
                throw ScriptError{"unknown command \"" + cmd + "\""};
            }
        } catch (const ScriptError& e) {
            err << options.script << ":" << lineNo << ": " << e.message << "\n";
            return 2;
        }
        if (auto q = quitStatus()) return *q;
    }
    return 0;
}

}  // namespace app
