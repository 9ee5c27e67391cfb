#include "app/Gallery.h"

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/Assets.h"
#include "app/Headless.h"
#include "app/Script.h"
#include "files/ReadFile.h"
#include "render/ContactSheet.h"

namespace app {

namespace {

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

}  // namespace

const std::vector<std::pair<int, int>>& GalleryPlan::sizesOf(const std::string& section) const {
    static const std::vector<std::pair<int, int>> design{{1024, 768}};
    if (auto it = sizes.find(section); it != sizes.end()) return it->second;
    if (auto it = sizes.find("*"); it != sizes.end()) return it->second;
    return design;
}

bool pathMatches(std::string_view pattern, std::string_view path) {
    // Greedy glob with backtracking over the last star.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

stage::Result<GalleryPlan> readGalleryPlan(const std::filesystem::path& file) {
    auto text = files::readFile(file, 1u << 20, "states file");
    if (!text) return stage::Error{text.error()};
    std::istringstream in(*text);
    GalleryPlan plan;
    std::string line;
    int n = 0;
    const auto fault = [&](const std::string& what) {
        return stage::Error{files::utf8(file) + ":" + std::to_string(n) + ": " + what};
    };
    while (std::getline(in, line)) {
        ++n;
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
            GalleryState s;
            const std::string id = trim(line.substr(0, colon));
            s.section = id.substr(0, id.find('/'));
            s.name = id.substr(id.find('/') + 1);
            s.line = n;
            std::istringstream cmds(line.substr(colon + 1));
            for (std::string c; std::getline(cmds, c, ';');)
                if (!trim(c).empty()) s.commands.push_back(trim(c));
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
    auto plan = readGalleryPlan(statesFile);
    if (!plan) {
        err << "lesson: " << plan.error() << "\n";
        return 2;
    }
    const auto assets = assetDir();
    if (!assets) {
        err << "lesson: " << assets.error() << "\n";
        return 1;
    }
    std::map<std::string, std::vector<render::SheetItem>> sheets;
    int shots = 0, failures = 0, failedStates = 0;
    for (const GalleryState& s : plan->states) {
        const auto& sizes = plan->sizesOf(s.section);
        const bool rerun = plan->rerun.count(s.section) > 0;
        std::unique_ptr<HeadlessSession> headless;
        // The state's commands on a fresh lesson that knows the size it is shown at.
        auto run = [&](int w, int h) {
            headless = std::make_unique<HeadlessSession>(HeadlessOptions{assets.value(), "Linux", 1, &err});
            if (!headless->session.start()) return false;
            headless->session.renderer().resize(w, h);
            headless->stage().setPixelScale(headless->session.renderer().scale());
            ScriptRunner runner(*headless);
            for (const auto& c : s.commands)
                if (auto done = runner.run(c); !done) {
                    err << files::utf8(statesFile) << ":" << s.line << ": " << s.section << "/" << s.name
                        << ": " << done.error() << "\n";
                    return false;
                }
            return true;
        };
        if (!run(sizes.front().first, sizes.front().second)) {
            ++failedStates;
            continue;
        }
        std::error_code ec;
        std::filesystem::create_directories(outDir / s.section, ec);
        for (const auto& [w, h] : sizes) {
            if (rerun && (w != sizes.front().first || h != sizes.front().second) && !run(w, h)) {
                ++failedStates;
                continue;
            }
            render::Renderer& r = headless->session.renderer();
            r.resize(w, h);
            headless->session.present(Session::Redraw::Whole);
            const auto file =
                outDir / s.section / (s.name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
            if (auto written = r.writePng(file.string()); !written) {
                err << "lesson: " << written.error() << "\n";
                ++failures;
                continue;
            }
            ++shots;
            if (w == sizes.front().first)
                sheets[s.section].push_back(
                    {file, s.name + "  " + std::to_string(w) + "x" + std::to_string(h)});
        }
    }
    for (const auto& [section, items] : sheets) {
        const auto sheet = outDir / (section + ".png");
        if (auto written = render::writeContactSheet(items, sheet); !written) {
            err << "lesson: " << written.error() << "\n";
            ++failures;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out << "gallery: " << plan->states.size() << " states, " << shots << " shots, " << sheets.size()
        << " contact sheets in " << files::utf8(outDir) << " (" << seconds << " s)" << std::endl;
    // A state that cannot be run is a fault of the states file; a shot not written, of the machine.
    return failedStates ? 2 : failures ? 1 : 0;
}

}  // namespace app
