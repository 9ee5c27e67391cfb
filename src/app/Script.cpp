/*
 * Turns the text of an automation script into lines and carries each one out on a headless lesson.
 * The script is first cut into checked lines; each then goes to the runner, which takes the first
 * word as the command and lets small readers pull the remaining words from one shared stream, so
 * they must be read in the order they are written. Failures travel back as error results with a
 * message, and the handlers for pointer, wheel and finger read their whole line before they touch
 * the stage. Once the lesson has quit, further lines succeed without doing anything.
 */
#include "app/Script.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/Automation.h"
#include "app/TreeDump.h"
#include "files/ReadFile.h"
#include "shell/Behaviours.h"

namespace app {

namespace {

using stage::Error;
using Done = stage::Result<void>;

// Resolves a path to the point the pointer commands aim at. It fails with findPath's own message
// when the path leads nowhere, and with a message of its own when the object is found but offers
// no point.
stage::Result<stage::Point> centreOf(const stage::Stage& stage, const std::string& path) {
    auto n = findPath(stage, path);
    if (!n) return Error{n.error()};
    if (auto p = pointAt(**n)) return *p;
    return Error{"path " + path + ": it has no area to point at"};
}

// Takes the next blank-separated word; it fails only when the line has run out, and then `what`
// completes the message, as in "expected a path".
stage::Result<std::string> word(std::istringstream& in, const std::string& what) {
    std::string s;
    if (!(in >> s)) return Error{"expected " + what};
    return s;
}

// The whole word, or the line fails: "5abc" is not 5.
stage::Result<double> number(std::istringstream& in, const char* what) {
    auto s = word(in, std::string("a number for ") + what);
    if (!s) return Error{s.error()};
    double v = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    // from_chars stops quietly at the first character it cannot use, so the end pointer must be
    // compared too. It also accepts "inf" and "nan", which the finiteness test keeps out of stage
    // coordinates.
    if (ec != std::errc() || p != s->data() + s->size() || !std::isfinite(v))
        return Error{std::string("expected a number for ") + what + ", not \"" + *s + "\""};
    return v;
}

// Every word the command takes has been read: one more is an error, not something
// silently dropped (a blank inside a path or a file name included).
Done endOfLine(std::istringstream& in, const std::string& cmd) {
    // For "tick 5 6" the 5 is already taken, so the 6 is found here and the line is refused.
    if (std::string extra; in >> extra)
        return Error{cmd + ": unexpected \"" + extra + "\" after the command's words"};
    return {};
}

// Enough for any session (about eleven hours of the clock), short of a hang.
constexpr long maxTicks = 1'000'000;

stage::Result<long> tickCount(const std::string& s) {
    long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Both 0 and 1000000 pass; 1000001 and -1 are refused, and a number too large for a long is
    // caught through `ec`.
    if (ec != std::errc() || p != s.data() + s.size() || n < 0 || n > maxTicks)
        return Error{"tick takes a count of whole frames from 0 to " + std::to_string(maxTicks) + ", not \"" +
                     s + "\""};
    return n;
}

// A whole number with a sign, read whole, no larger than a script could mean.
stage::Result<long> wholeNumber(const stage::Result<std::string>& s, const char* command, const char* what) {
    // Takes the result of word() directly, so a missing word keeps its own message and callers
    // check for errors once. "-3" gives -3, but from_chars takes no plus sign, so "+3" is refused.
    if (!s) return Error{s.error()};
    long n = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec != std::errc() || p != s->data() + s->size() || n < -maxTicks || n > maxTicks)
        return Error{std::string(command) + " takes " + what + " as a whole number, not \"" + *s + "\""};
    return n;
}

// A field of a clip, as its behaviour keeps it: for showing every setting.
Done setField(stage::Stage& st, std::istringstream& in) {
    const auto path = word(in, "a path");
    if (!path) return Error{path.error()};
    const auto field = word(in, "a field name");
    if (!field) return Error{field.error()};
    // The value is the rest of the line, so text may hold blanks. With nothing after the field
    // name it stays empty: a text field is then emptied, while a true-or-false or number field
    // refuses it.
    std::string value;
    std::getline(in >> std::ws, value);
    auto node = findPath(st, *path);
    if (!node) return Error{node.error()};
    // findPath hands out pointers to const; the stage is held mutable here, so the cast only
    // restores the write access that the field needs.
    auto* clip = dynamic_cast<stage::Clip*>(const_cast<stage::DisplayObject*>(*node));
    if (!clip) return Error{"set: " + *path + " is not a clip"};
    auto& fields = clip->fields();
    auto it = fields.find(*field);
    if (it == fields.end()) return Error{"set: " + *path + " has no field " + *field};
    // The type the field holds now decides how the value is read, so a number field cannot become
    // text by a slip in the script. Only existing fields are set; none is created.
    if (std::holds_alternative<bool>(it->second)) {
        if (value != "true" && value != "false") return Error{"set: " + *field + " takes true or false"};
        it->second = value == "true";
    } else if (std::holds_alternative<double>(it->second)) {
        double v = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || p != value.data() + value.size() || !std::isfinite(v))
            return Error{"set: " + *field + " takes a number, not \"" + value + "\""};
        it->second = v;
    } else {
        it->second = value;
    }
    return {};
}

// The pointer's commands: at a control (`click`, `press`, `release`, `over`) or at a point.
Done point(stage::Stage& st, std::istringstream& in, const std::string& cmd,
           const std::function<bool()>& quit) {
    // These three take raw coordinates and send exactly one event, so a drag can be written step
    // by step: "down 10 10", "move 50 10", "up 50 10".
    if (cmd == "down" || cmd == "move" || cmd == "up") {
        const auto x = number(in, "x");
        if (!x) return Error{x.error()};
        const auto y = number(in, "y");
        if (!y) return Error{y.error()};
        if (auto done = endOfLine(in, cmd); !done) return done;
        const stage::Point at{*x, *y};
        if (cmd == "down")
            st.pointerDown(at);
        else if (cmd == "move")
            st.pointerMove(at);
        else
            st.pointerUp(at);
        return {};
    }
    const auto path = word(in, "a path");
    if (!path) return Error{path.error()};
    if (auto done = endOfLine(in, cmd); !done) return done;
    const auto c = centreOf(st, *path);
    if (!c) return Error{c.error()};
    // The pointer is moved onto the control before anything else: "over" sends only this move,
    // "press" adds a down, "release" adds an up, and "click" adds both.
    st.pointerMove(*c);
    // The pointer resting on a control, as a pupil hovering over it.
    if (cmd == "over") return {};
    if (cmd != "release") st.pointerDown(*c);
    // The down may already have made the lesson quit, so quit() is asked again here before the up
    // is sent.
    if (cmd != "press" && !quit()) st.pointerUp(*c);
    return {};
}

Done wheel(stage::Stage& st, std::istringstream& in) {
    const auto x = number(in, "x");
    if (!x) return Error{x.error()};
    const auto y = number(in, "y");
    if (!y) return Error{y.error()};
    const auto notches = wholeNumber(word(in, "a count of notches"), "wheel", "notches");
    if (!notches) return Error{notches.error()};
    // Turned with Ctrl held, as a pupil zooming with the keyboard's help.
    stage::Modifiers held = stage::Modifiers::None;
    // The modifier is optional: "wheel 100 80 -2" turns without a key, "wheel 100 80 -2 Ctrl" with
    // Ctrl held, and any other fourth word is an error.
    if (std::string mod; in >> mod) {
        if (mod != "Ctrl")
            return Error{"wheel: unexpected \"" + mod + "\" (only Ctrl may follow the notches)"};
        held = stage::Modifiers::Ctrl;
    }
    if (auto done = endOfLine(in, "wheel"); !done) return done;
    st.wheel({*x, *y}, double(*notches), held);
    return {};
}

Done finger(stage::Stage& st, std::istringstream& in) {
    const auto id = wholeNumber(word(in, "a finger id"), "finger", "an id");
    if (!id) return Error{id.error()};
    const auto phase = word(in, "down, move or up");
    if (!phase) return Error{phase.error()};
    // Checked before the coordinates are read, so that the last branch of the choice below can
    // only mean "up".
    if (*phase != "down" && *phase != "move" && *phase != "up")
        return Error{"finger takes down, move or up, not \"" + *phase + "\""};
    const auto x = number(in, "x");
    if (!x) return Error{x.error()};
    const auto y = number(in, "y");
    if (!y) return Error{y.error()};
    if (auto done = endOfLine(in, "finger"); !done) return done;
    st.touch(*id,
             *phase == "down"   ? stage::TouchPhase::Down
             : *phase == "move" ? stage::TouchPhase::Move
                                : stage::TouchPhase::Up,
             {*x, *y});
    return {};
}

}  // namespace

stage::Result<std::vector<std::string>> splitScript(std::string_view text, const std::string& origin) {
    // Left in place, the mark would stick to the first command and make it unknown.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos)
        return stage::Error{"script " + origin + " is not text: it holds a NUL byte"};
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Measured before the carriage return is dropped, so that byte counts towards the limit.
        // The line number in the message starts at 1.
        if (line.size() > maxScriptLineBytes)
            return stage::Error{"script " + origin + ":" + std::to_string(lines.size() + 1) +
                                ": line longer than " + std::to_string(maxScriptLineBytes) + " bytes"};
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        // The last line may lack its newline. A final newline adds no empty line: "a\nb\n" gives
        // two lines, while "a\n\nb" gives three, the blank one kept so that positions match the
        // file's line numbers.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

stage::Result<std::vector<std::string>> readScriptFile(const std::filesystem::path& file) {
    // The size limit goes to the reader itself, so a file that is too long is refused there and
    // never reaches the splitting.
    auto text = files::readFile(file, maxScriptBytes, "script");
    if (!text) return stage::Error{text.error()};
    return splitScript(*text, files::utf8(file));
}

stage::Result<void> ScriptRunner::run(std::string_view text) {
    if (quit()) return {};
    std::string line(text);
    // The cut is made at the first "#" wherever it stands, so neither a path, a file name nor a
    // value given to `set` can contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd)) return {};
    stage::Stage& st = headless_.stage();
    if (cmd == "tick") {
        long n = 1;
        if (std::string arg; in >> arg) {
            const auto count = tickCount(arg);
            if (!count) return Error{count.error()};
            n = *count;
        }
        if (auto done = endOfLine(in, cmd); !done) return done;
        // Quitting is looked at before every frame, so "tick 500" stops early when the lesson ends
        // at frame 20; "tick 0" advances nothing.
        for (long i = 0; i < n && !quit(); ++i) headless_.session.advance();
        return {};
    }
    if (cmd == "settle") {
        if (auto done = endOfLine(in, cmd); !done) return done;
        // Loads are delivered between ticks; with none under way this returns at once.
        if (!headless_.session.settle(std::chrono::seconds(10)))
            return Error{"settle: loads still under way after 10 s"};
        return {};
    }
    if (cmd == "set") return setField(st, in);
    if (cmd == "click" || cmd == "press" || cmd == "release" || cmd == "over" || cmd == "down" ||
        cmd == "move" || cmd == "up")
        return point(st, in, cmd, [this] { return quit(); });
    if (cmd == "wheel") return wheel(st, in);
    if (cmd == "finger") return finger(st, in);
    if (cmd == "key") {
        const auto name = word(in, "a key name");
        if (!name) return Error{name.error()};
        if (auto done = endOfLine(in, cmd); !done) return done;
        const auto key = stage::keyNamed(*name);
        if (!key) return Error{"key: no key named \"" + *name + "\"; keys: " + stage::keyNames()};
        // As in the window: Escape closes a view over the lesson, or else leaves full screen.
        if (key->key == stage::KeyId::Escape) {
            // keyDown tells whether the stage used the key; only an unused Escape reaches the
            // platform.
            if (!st.keyDown(*key)) headless_.platform.leaveFullScreen();
        } else {
            st.keyDown(*key);
        }
        return {};
    }
    if (cmd == "mute") {
        // As the mute button does, wherever the lesson stands.
        shell::toggleMute(st);
        return {};
    }
    if (cmd == "shot" || cmd == "dump") {
        const auto file = word(in, "a file name");
        if (!file) return Error{file.error()};
        if (auto done = endOfLine(in, cmd); !done) return done;
        if (cmd == "shot") {
            if (auto written = headless_.session.shoot(*file); !written)
                return Error{"shot: " + written.error()};
            return {};
        }
        // Binary mode keeps line ends the same on every system, so dumps can be compared byte for
        // byte.
        std::ofstream f(files::utf8Path(*file), std::ios::binary);
        f << dumpState(st, {headless_.platform, headless_.sound, headless_.log}) << "\n";
        if (!f) return Error{"dump: " + *file + " cannot be written"};
        return {};
    }
    return Error{"unknown command \"" + cmd + "\""};
}

}  // namespace app
