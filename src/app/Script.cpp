#include "app/Script.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/Automation.h"
#include "app/TreeDump.h"

namespace app {

namespace {

// A line's failure: reported with the line, it ends the script.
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

std::optional<std::string> ScriptRunner::run(std::string_view text) {
    if (quit()) return std::nullopt;
    std::string line(text);
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd)) return std::nullopt;
    stage::Stage& st = headless_.stage();
    render::Renderer& renderer = headless_.session.renderer();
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
            for (long i = 0; i < n && !quit(); ++i) {
                headless_.session.work().deliver();
                if (!quit()) st.tick();
            }
        } else if (cmd == "settle") {
            // Loads are delivered between ticks; with none under way this returns at once.
            if (!headless_.session.settle(std::chrono::seconds(10)))
                throw ScriptError{"settle: loads still under way after 10 s"};
        } else if (cmd == "set") {
            // A field of a clip, as its behaviour keeps it: for showing every setting.
            const std::string path = word(in, "a path"), field = word(in, "a field name");
            std::string value;
            std::getline(in >> std::ws, value);
            auto* clip = dynamic_cast<stage::Clip*>(const_cast<stage::DisplayObject*>(&resolve(st, path)));
            if (!clip) throw ScriptError{"set: " + path + " is not a clip"};
            auto& fields = clip->fields();
            auto it = fields.find(field);
            if (it == fields.end()) throw ScriptError{"set: " + path + " has no field " + field};
            if (std::holds_alternative<bool>(it->second)) {
                if (value != "true" && value != "false")
                    throw ScriptError{"set: " + field + " takes true or false"};
                it->second = value == "true";
            } else if (std::holds_alternative<double>(it->second)) {
                try {
                    it->second = std::stod(value);
                } catch (...) {
                    throw ScriptError{"set: " + field + " takes a number"};
                }
            } else {
                it->second = value;
            }
        } else if (cmd == "click" || cmd == "press" || cmd == "release") {
            const std::string path = word(in, "a path");
            const stage::Point c = centreOf(resolve(st, path), path);
            st.pointerMove(c);
            if (cmd != "release") st.pointerDown(c);
            if (cmd != "press" && !quit()) st.pointerUp(c);
        } else if (cmd == "over") {
            // The pointer resting on a control, as a pupil hovering over it.
            const std::string path = word(in, "a path");
            st.pointerMove(centreOf(resolve(st, path), path));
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
            f << dumpState(st, {headless_.platform, headless_.sound, headless_.log}) << "\n";
            if (!f) throw ScriptError{"dump: " + file + " cannot be written"};
        } else {
            throw ScriptError{"unknown command \"" + cmd + "\""};
        }
    } catch (const ScriptError& e) {
        return e.message;
    }
    return std::nullopt;
}

}  // namespace app
