#pragma once
// Every state of the lesson at once, each a short driver script run on a fresh
// headless lesson: every section's own states follow from the sections and the
// definitions (sectionStates), and the states file (tools/gallery/states.txt) adds what
// is a section's alone. The gallery shoots them at their sizes with a contact sheet per
// section; the layout check walks the same states from the laid-out tree.

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/Section.h"
#include "stage/Geometry.h"
#include "stage/Library.h"
#include "stage/Result.h"

namespace app {

struct GalleryState {
    std::string section, name;
    std::vector<std::string> commands;
    int line = 0;  // in the states file, for messages; 0 for a section's own
};

struct GalleryOverlap {
    std::string a, b;
};

struct GalleryGap {
    std::string mark, sentence;
    std::size_t index = 0;
    bool left = false;  // written onto the word after it in reading, at the gap's left end
};

struct GalleryArea {
    std::string pattern;
    stage::Rect rect;
};

struct GalleryPlan {
    std::vector<GalleryState> states;
    std::map<std::string, std::vector<std::pair<int, int>>> sizes;  // by section; "*" is the default
    std::vector<GalleryArea> areas;
    std::vector<GalleryOverlap> overlaps;
    std::vector<GalleryGap> gaps;
    // Sections whose states run afresh at each size: what they show is made for the window's pixels.
    std::set<std::string> rerun;

    const std::vector<std::pair<int, int>>& sizesOf(const std::string& section) const;
};

// What every section shows, by its description and the definitions in `library`: its
// entry (its first frame, its panel opening and at rest), the menu's items and
// forward buttons over and pressed, and its pager's every page and controls. The home
// screen (the first entry) is shown over its first three seconds.
std::vector<GalleryState> sectionStates(shell::Sections sections, const stage::Library& library);

// The sections' own states, then the file's. In the file a command "@SECTION/NAME" stands
// for that state's commands, so a state of a page starts where the page's own does; a
// state may not take a name already given. Errors name the file and the line.
stage::Result<GalleryPlan> readGalleryPlan(const std::filesystem::path& file, shell::Sections sections,
                                           const stage::Library& library);

// Whether `path` (names joined by "/") matches `pattern`, where "*" is any run of characters.
bool pathMatches(std::string_view pattern, std::string_view path);

// Writes OUT/SECTION/NAME-WxH.png for every state and size, and OUT/SECTION.png,
// a contact sheet. Returns the process's exit status; says what failed on `err`.
int runGallery(const std::filesystem::path& statesFile, const std::filesystem::path& outDir,
               std::ostream& out, std::ostream& err);

}  // namespace app
