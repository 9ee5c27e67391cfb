/*
 * Photographs the lesson in many states and gathers the pictures into one contact sheet for each
 * section. A state is a list of script commands that starts from a fresh lesson, so no state
 * depends on another having run. The states generated from the section table come first, then
 * those of the states file, which may build on earlier ones. runGallery plays each list in its own
 * headless session, shoots it at the section's sizes, and carries on after a failure, counting it
 * for the exit status.
 */
#include "app/Gallery.h"

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/Assets.h"
#include "app/Headless.h"
#include "app/Script.h"
#include "app/Sections.h"
#include "files/ReadFile.h"
#include "render/ContactSheet.h"
#include "shell/Lesson.h"
#include "shell/Pager.h"

namespace app {

namespace {

// Carriage returns are cut too, so a file with Windows line ends reads the same. Text of nothing
// but blanks gives an empty string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

using Commands = std::vector<std::string>;

// Takes the left list by value, so a shared prefix such as `rest` stays unchanged for the next
// state.
Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string tick(int n) { return "tick " + std::to_string(n); }

// A control's two looks under the pointer, on a screen brought to rest by `rest`.
void pointedAt(std::vector<GalleryState>& out, const std::string& section, const std::string& name,
               const Commands& rest, const std::string& path) {
    out.push_back({section, name + "-over", rest + Commands{"over " + path}});
    out.push_back({section, name + "-down", rest + Commands{"press " + path}});
}

}  // namespace

// For each section, `rest` becomes the commands that bring a fresh lesson to that section with its
// opening over. The later states of the section are `rest` plus a few commands, so a change to it
// moves all of them.
std::vector<GalleryState> sectionStates(shell::Sections sections, const stage::Library& library) {
    std::vector<GalleryState> out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const shell::Section& s = sections[i];
        const std::string name(s.name);
        Commands rest;
        if (s.forward.empty()) {
            // Where the lesson starts: its opening runs on the clock, not behind a panel.
            for (const auto& [state, ticks] :
                 std::initializer_list<std::pair<const char*, int>>{{"start", 1},
                                                                    {"half-second", shell::frameRate / 2},
                                                                    {"one-second", shell::frameRate},
                                                                    {"three-seconds", 3 * shell::frameRate}})
                out.push_back({name, state, {tick(ticks)}});
            rest = {tick(2)};
        } else {
            const Commands enter{"click " + std::string(s.forward)};
            const auto panel = s.panel.empty() ? nullptr : library.clip(std::string(s.panel));
            // The panel's opening early, half-way, settling and on its last frame before it rests;
            // a load asked for meanwhile (the textbook's module) is waited for.
            const int frames = panel ? panel->frames : 0;
            out.push_back({name, "first-frame", enter});
            // With 40 frames the ticks are 6, 20, 34 and 38. Seven frames is the least for which
            // the earliest picture is at least one tick in: 7 * 3 / 20 is 1, while 6 * 3 / 20 is
            // 0. A section without a panel clip counts 0 frames and skips these.
            if (frames > 6)
                for (const auto& [state, ticks] : std::initializer_list<std::pair<const char*, int>>{
                         {"opening-early", frames * 3 / 20},
                         {"opening", frames / 2},
                         {"opening-settling", frames * 17 / 20},
                         {"opening-last", frames - 2}})
                    out.push_back({name, state, enter + Commands{tick(ticks), "settle"}});
            // Past the root's frames that ask for the section's loads, and past the panel's rest.
            rest = enter + Commands{tick(2), "settle", tick(std::max(frames, 40) + 3)};
            // The last wait has a floor: a panel of 60 frames gets 63 ticks, one of 20 frames gets
            // 43.
            out.push_back({name, "opened", rest});
        }
        // Earlier sections are pointed at through their items and later ones through their forward
        // controls. The section itself gets neither.
        for (std::size_t j = 0; j < sections.size(); ++j) {
            const shell::Section& other = sections[j];
            if (j < i && other.item)
                pointedAt(out, name, std::string(other.name) + "-item", rest,
                          std::string(other.item->clip) + "/" + std::string(other.item->button));
            if (j > i && !other.forward.empty())
                pointedAt(out, name, std::string(other.forward), rest, std::string(other.forward));
        }
        if (!s.pager) continue;
        // Every page, reached by Next as a pupil reaches it, and the pager's controls.
        const std::string pager(s.pager->instance);
        const std::string next = "click " + pager + "/" + std::string(shell::nextControl);
        Commands page = rest;
        const int pages = shell::pageCount(library, *s.pager);
        // The state is stored before the click is added, so page p is reached by p clicks on Next:
        // none for the first, two for the third. The name counts from firstPage and is padded to
        // two digits, which keeps the files in page order.
        for (int p = 0; p < pages; ++p) {
            char id[16];
            std::snprintf(id, sizeof id, "page-%02d", s.pager->firstPage + p);
            out.push_back({pager, id, page});
            page.push_back(next);
        }
        pointedAt(out, pager, "next", rest, pager + "/" + std::string(shell::nextControl));
        // One Next comes first, so Previous is shown from the second page.
        out.push_back({pager, "previous-over",
                       rest + Commands{next, "over " + pager + "/" + std::string(shell::previousControl)}});
    }
    return out;
}

// A section's own sizes win over those given for "*", and without either the single size 1024 x
// 768 is used. The lists are not merged.
const std::vector<std::pair<int, int>>& GalleryPlan::sizesOf(const std::string& section) const {
    static const std::vector<std::pair<int, int>> design{{1024, 768}};
    if (auto it = sizes.find(section); it != sizes.end()) return it->second;
    if (auto it = sizes.find("*"); it != sizes.end()) return it->second;
    return design;
}

// A star stands for any run of characters, also an empty one or one with slashes, and the whole
// path must match.
bool pathMatches(std::string_view pattern, std::string_view path) {
    // Greedy glob with backtracking over the last star.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the star is and where its run begins. The run starts empty and grows
            // only when a later character fails to match.
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            // Goes back to the last star and lets it take one character more. For "a*c" on "abcc"
            // the star first takes "b", then "bc" because the first "c" leaves path over, and the
            // second "c" completes the match.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Reads one entry a line and stops at the first fault, which is told with the file and line
// number. The kind of entry follows from the first word, or for a state from a slash before the
// colon.
stage::Result<GalleryPlan> readGalleryPlan(const std::filesystem::path& file, shell::Sections sections,
                                           const stage::Library& library) {
    auto text = files::readFile(file, 1u << 20, "states file");
    if (!text) return stage::Error{text.error()};
    std::istringstream in(*text);
    GalleryPlan plan;
    // The sections' own states go in before the file is read, so its lines can refer to them and a
    // clash of names is caught.
    plan.states = sectionStates(sections, library);
    // Holds indexes rather than pointers, because plan.states grows while the file is read and may
    // move its elements.
    std::map<std::string, std::size_t> known;
    for (std::size_t i = 0; i < plan.states.size(); ++i)
        known[plan.states[i].section + "/" + plan.states[i].name] = i;
    std::string line;
    int n = 0;
    const auto fault = [&](const std::string& what) {
        return stage::Error{files::utf8(file) + ":" + std::to_string(n) + ": " + what};
    };
    while (std::getline(in, line)) {
        ++n;
        // Anything from a '#' on is dropped, also within a command. Without one, find gives npos
        // and the whole line is kept.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const auto colon = line.find(':');
        const auto ws = words(line);
        if (ws[0] == "rerun" && ws.size() == 2) {
            plan.rerun.insert(ws[1]);
        } else if (ws[0] == "overlap" && ws.size() == 3) {
            plan.overlaps.push_back({ws[1], ws[2]});
        } else if (ws[0] == "gap" && (ws.size() == 4 || (ws.size() == 5 && ws[4] == "left"))) {
            plan.gaps.push_back({ws[1], ws[2], std::size_t(std::stoul(ws[3])), ws.size() == 5});
        } else if (ws[0] == "sizes" && colon != std::string::npos) {
            // The name is what stands between the word and the colon: "sizes main: 800x600" gives
            // "main". Several lines for one name add to the same list.
            auto& list = plan.sizes[trim(line.substr(5, colon - 5))];
            for (const auto& w : words(line.substr(colon + 1))) {
                int width = 0, height = 0;
                if (std::sscanf(w.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                    return fault("\"" + w + "\" is not a size like 1024x768");
                list.emplace_back(width, height);
            }
        } else if (ws[0] == "area" && colon != std::string::npos) {
            const auto r = words(line.substr(colon + 1));
            if (r.size() != 4) return fault("an area needs X0 Y0 X1 Y1");
            plan.areas.push_back({trim(line.substr(4, colon - 4)),
                                  {std::stod(r[0]), std::stod(r[1]), std::stod(r[2]), std::stod(r[3])}});
        } else if (colon != std::string::npos && line.find('/') < colon) {
            // Splits at the first colon and then at the first slash before it, so "a/b/c: tick 1;
            // settle" is state "b/c" of section "a" with two commands.
            GalleryState s;
            const std::string id = trim(line.substr(0, colon));
            s.section = id.substr(0, id.find('/'));
            s.name = id.substr(id.find('/') + 1);
            // runGallery tells a state of the file from a generated one by a line number other
            // than 0.
            s.line = n;
            std::istringstream cmds(line.substr(colon + 1));
            for (std::string c; std::getline(cmds, c, ';');) {
                c = trim(c);
                if (c.empty()) continue;
                if (c.front() != '@') {
                    s.commands.push_back(c);
                    continue;
                }
                // "@SECTION/NAME" stands for the commands of that state. They were expanded when
                // it was read, so one copy is enough, and since only earlier states are known, no
                // state can include itself.
                const auto from = known.find(c.substr(1));
                if (from == known.end()) return fault(c + " names no state before it");
                const auto& commands = plan.states[from->second].commands;
                s.commands.insert(s.commands.end(), commands.begin(), commands.end());
            }
            // The size before the push is the index the new state is about to get. emplace leaves
            // an existing entry alone, so a repeated name is noticed here instead of replacing the
            // first.
            if (!known.emplace(id, plan.states.size()).second)
                return fault(id +
                             " is named twice (every section's own states come first: see sectionStates)");
            plan.states.push_back(std::move(s));
        } else {
            return fault("not a state, a size, an area, an overlap, a gap or a rerun: " + line);
        }
    }
    return plan;
}

int runGallery(const std::filesystem::path& statesFile, const std::filesystem::path& outDir,
               std::ostream& out, std::ostream& err) {
    const auto started = std::chrono::steady_clock::now();
    const auto assets = assetDir();
    if (!assets) {
        err << "lesson: " << assets.error() << "\n";
        return 1;
    }
    // The sections' states follow from the definitions as this install has them.
    stage::Result<GalleryPlan> plan = stage::Error{};
    {
        // This lesson is never started: it serves only to give the library, and it is gone before
        // the first state runs.
        HeadlessSession lesson({assets.value(), "Linux", 1, &err});
        plan = readGalleryPlan(statesFile, lessonSections(), lesson.session.library());
    }
    if (!plan) {
        err << "lesson: " << plan.error() << "\n";
        return 2;
    }
    std::map<std::string, std::vector<render::SheetItem>> sheets;
    int shots = 0, failures = 0, failedStates = 0;
    for (const GalleryState& s : plan->states) {
        const auto& sizes = plan->sizesOf(s.section);
        // For a section marked rerun the commands are played again at each further size. For the
        // others the lesson stays as the first size left it, and only the renderer is resized.
        const bool rerun = plan->rerun.count(s.section) > 0;
        std::unique_ptr<HeadlessSession> headless;
        // The state's commands on a fresh lesson that knows the size it is shown at.
        auto run = [&](int w, int h) {
            // Replaces the session of the previous run. Seed and system name are the same each
            // time, so runs differ only in their commands and size.
            headless = std::make_unique<HeadlessSession>(HeadlessOptions{assets.value(), "Linux", 1, &err});
            if (!headless->session.start()) return false;
            headless->session.renderer().resize(w, h);
            headless->stage().setPixelScale(headless->session.renderer().scale());
            ScriptRunner runner(*headless);
            for (const auto& c : s.commands)
                if (auto done = runner.run(c); !done) {
                    err << (s.line ? files::utf8(statesFile) + ":" + std::to_string(s.line)
                                   : "the sections' states")
                        << ": " << s.section << "/" << s.name << ": " << done.error() << "\n";
                    return false;
                }
            return true;
        };
        // A state that fails at its first size is given up for all its sizes, and the gallery goes
        // on with the next.
        if (!run(sizes.front().first, sizes.front().second)) {
            ++failedStates;
            continue;
        }
        std::error_code ec;
        std::filesystem::create_directories(outDir / files::utf8Path(s.section), ec);
        for (const auto& [w, h] : sizes) {
            // The first size was played just above, so it is not repeated. With 1024x768 and
            // 1920x1080, a rerun section plays its commands twice, any other section once.
            if (rerun && (w != sizes.front().first || h != sizes.front().second) && !run(w, h)) {
                ++failedStates;
                continue;
            }
            render::Renderer& r = headless->session.renderer();
            // Needed when the commands were not replayed: the renderer still has the previous size
            // then.
            r.resize(w, h);
            const auto file =
                outDir / files::utf8Path(s.section) /
                files::utf8Path(s.name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
            if (auto written = headless->session.shoot(files::utf8(file)); !written) {
                err << "lesson: " << written.error() << "\n";
                ++failures;
                continue;
            }
            ++shots;
            // Only shots as wide as the first size go on the sheet, which keeps its pictures to
            // one width.
            if (w == sizes.front().first)
                sheets[s.section].push_back(
                    {file, s.name + "  " + std::to_string(w) + "x" + std::to_string(h)});
        }
    }
    for (const auto& [section, items] : sheets) {
        // The sheet lies beside the section's folder and bears its name, as "main.png" next to
        // "main/".
        const auto sheet = outDir / files::utf8Path(section + ".png");
        if (auto written = render::writeContactSheet(items, sheet); !written) {
            err << "lesson: " << written.error() << "\n";
            ++failures;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The number of states is that of the plan, including those that failed; the shots are only
    // those written.
    out << "gallery: " << plan->states.size() << " states, " << shots << " shots, " << sheets.size()
        << " contact sheets in " << files::utf8(outDir) << " (" << seconds << " s)" << std::endl;
    // A state that cannot be run is a fault of the states file; a shot not written, of the machine.
    return failedStates ? 2 : failures ? 1 : 0;
}

}  // namespace app
