#pragma once
// Every state of the lesson at once: the states are data (tools/gallery/states.txt),
// each a short driver script run on a fresh headless lesson. The gallery shoots them
// at their sizes with a contact sheet per section; the layout check walks the same
// states from the laid-out tree.

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stage/Geometry.h"
#include "stage/Result.h"

namespace app {

struct GalleryState {
    std::string section, name;
    std::vector<std::string> commands;
    int line = 0;  // in the states file, for messages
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

// Errors name the file and the line.
stage::Result<GalleryPlan> readGalleryPlan(const std::filesystem::path& file);

// Whether `path` (names joined by "/") matches `pattern`, where "*" is any run of characters.
bool pathMatches(std::string_view pattern, std::string_view path);

// Writes OUT/SECTION/NAME-WxH.png for every state and size, and OUT/SECTION.png,
// a contact sheet. Returns the process's exit status; says what failed on `err`.
int runGallery(const std::filesystem::path& statesFile, const std::filesystem::path& outDir,
               std::ostream& out, std::ostream& err);

}  // namespace app
