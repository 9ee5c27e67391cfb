#include "app/Script.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/Automation.h"
#include "app/TreeDump.h"
#include "files/ReadFile.h"
#include "shell/Behaviours.h"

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

std::string word(std::istringstream& in, const char* what) {
    std::string s;
    if (!(in >> s)) throw ScriptError{std::string("expected ") + what};
    return s;
}

// The whole word, or the line fails: "5abc" is not 5.
double number(std::istringstream& in, const char* what) {
    const std::string s = word(in, (std::string("a number for ") + what).c_str());
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
        throw ScriptError{std::string("expected a number for ") + what + ", not \"" + s + "\""};
    return v;
}

// Every word the command takes has been read: one more is an error, not something
// silently dropped (a blank inside a path or a file name included).
void endOfLine(std::istringstream& in, const std::string& cmd) {
    if (std::string extra; in >> extra)
        throw ScriptError{cmd + ": unexpected \"" + extra + "\" after the command's words"};
}

// Enough for any session (about eleven hours of the clock), short of a hang.
constexpr long maxTicks = 1'000'000;

long tickCount(const std::string& s) {
    long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || n < 0 || n > maxTicks)
        throw ScriptError{"tick takes a count of whole frames from 0 to " + std::to_string(maxTicks) +
                          ", not \"" + s + "\""};
    return n;
}

// A whole number with a sign, read whole, no larger than a script could mean.
long wholeNumber(const std::string& s, const char* command, const char* what) {
    long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || n < -maxTicks || n > maxTicks)
        throw ScriptError{std::string(command) + " takes " + what + " as a whole number, not \"" + s + "\""};
    return n;
}

}  // namespace

stage::Result<std::vector<std::string>> splitScript(std::string_view text, const std::string& origin) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos)
        return stage::Error{"script " + origin + " is not text: it holds a NUL byte"};
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.size() > maxScriptLineBytes)
            return stage::Error{"script " + origin + ":" + std::to_string(lines.size() + 1) +
                                ": line longer than " + std::to_string(maxScriptLineBytes) + " bytes"};
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

stage::Result<std::vector<std::string>> readScriptFile(const std::filesystem::path& file) {
    auto text = files::readFile(file, maxScriptBytes, "script");
    if (!text) return stage::Error{text.error()};
    return splitScript(*text, files::utf8(file));
}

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
            if (std::string arg; in >> arg) n = tickCount(arg);
            endOfLine(in, cmd);
            for (long i = 0; i < n && !quit(); ++i) headless_.session.advance();
        } else if (cmd == "settle") {
            endOfLine(in, cmd);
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
                double v = 0;
                auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                if (ec != std::errc() || p != value.data() + value.size() || !std::isfinite(v))
                    throw ScriptError{"set: " + field + " takes a number, not \"" + value + "\""};
                it->second = v;
            } else {
                it->second = value;
            }
        } else if (cmd == "click" || cmd == "press" || cmd == "release") {
            const std::string path = word(in, "a path");
            endOfLine(in, cmd);
            const stage::Point c = centreOf(resolve(st, path), path);
            st.pointerMove(c);
            if (cmd != "release") st.pointerDown(c);
            if (cmd != "press" && !quit()) st.pointerUp(c);
        } else if (cmd == "over") {
            // The pointer resting on a control, as a pupil hovering over it.
            const std::string path = word(in, "a path");
            endOfLine(in, cmd);
            st.pointerMove(centreOf(resolve(st, path), path));
        } else if (cmd == "down" || cmd == "move" || cmd == "up") {
            const double x = number(in, "x"), y = number(in, "y");
            endOfLine(in, cmd);
            if (cmd == "down")
                st.pointerDown({x, y});
            else if (cmd == "move")
                st.pointerMove({x, y});
            else
                st.pointerUp({x, y});
        } else if (cmd == "wheel") {
            const double x = number(in, "x"), y = number(in, "y");
            const long notches = wholeNumber(word(in, "a count of notches"), "wheel", "notches");
            // Turned with Ctrl held, as a pupil zooming with the keyboard's help.
            stage::Modifiers held = stage::Modifiers::None;
            if (std::string mod; in >> mod) {
                if (mod != "Ctrl")
                    throw ScriptError{"wheel: unexpected \"" + mod + "\" (only Ctrl may follow the notches)"};
                held = stage::Modifiers::Ctrl;
            }
            endOfLine(in, cmd);
            st.wheel({x, y}, double(notches), held);
        } else if (cmd == "finger") {
            const long id = wholeNumber(word(in, "a finger id"), "finger", "an id");
            const std::string phase = word(in, "down, move or up");
            if (phase != "down" && phase != "move" && phase != "up")
                throw ScriptError{"finger takes down, move or up, not \"" + phase + "\""};
            const double x = number(in, "x"), y = number(in, "y");
            endOfLine(in, cmd);
            st.touch(id,
                     phase == "down"   ? stage::TouchPhase::Down
                     : phase == "move" ? stage::TouchPhase::Move
                                       : stage::TouchPhase::Up,
                     {x, y});
        } else if (cmd == "key") {
            const std::string name = word(in, "a key name");
            endOfLine(in, cmd);
            const auto key = stage::keyNamed(name);
            if (!key) throw ScriptError{"key: no key named \"" + name + "\"; keys: " + stage::keyNames()};
            // As in the window: Escape closes a view over the lesson, or else leaves full screen.
            if (key->key == stage::KeyId::Escape) {
                if (!st.keyDown(*key)) headless_.platform.leaveFullScreen();
            } else
                st.keyDown(*key);
        } else if (cmd == "mute") {
            // As the mute button does, wherever the lesson stands.
            shell::toggleMute(st);
        } else if (cmd == "shot") {
            const std::string file = word(in, "a file name");
            endOfLine(in, cmd);
            headless_.session.present(Session::Redraw::Whole);
            if (auto written = renderer.writePng(file); !written)
                throw ScriptError{"shot: " + written.error()};
        } else if (cmd == "dump") {
            const std::string file = word(in, "a file name");
            endOfLine(in, cmd);
            std::ofstream f(files::utf8Path(file), std::ios::binary);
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
