#pragma once
// A screen of the lesson, described once. The shell derives the rest from this and
// from the definitions: which forward buttons and menu items each screen binds, when
// its menu item and panel come to rest, the files it needs, and its pager's pages.

#include <optional>
#include <span>
#include <string_view>

#include "stage/Clip.h"
#include "stage/Library.h"

namespace shell {

// A clip whose frames are pages, turned by its Next and Previous controls.
struct PagerLayout {
    std::string_view instance = {};  // its name in the root's frame
    std::string_view clip = {};      // its class; every frame from `firstPage` on is a page
    int firstPage = 1;               // frames before it lead in and have no action
    std::string_view pageWord = {};  // before the page's number in the counter: "<word> 3 من 11"
};

struct MenuItem {
    std::string_view clip = {};    // the animated item shown for this entry on later screens
    std::string_view button = {};  // bound when the item's animation ends, on its last frame
};

struct Section {
    std::string_view name = {};   // for the gallery's states and the tests
    std::string_view label = {};  // the root's label that enters it
    int resting = 1;              // the root frame where it stops
    std::string_view title = {};  // the menu's animated title while it is shown; stops on its last frame
    std::optional<MenuItem> item = {};  // none for the last entry
    std::string_view forward = {};      // its forward button on earlier screens; empty for the first entry
    std::string_view panel = {};        // its section panel, at rest on its last frame; empty for none
    std::string_view definitions = {};  // its own file in assets/clips; empty when the shell's hold it
    std::optional<PagerLayout> pager = {};
    // The section's own behaviours, registered once the definitions are read.
    void (*behaviours)(stage::Library&, const Section&) = nullptr;
    // More for the root's action on the section's label (after the forward buttons are bound).
    void (*entered)(stage::Clip& root) = nullptr;
};

using Sections = std::span<const Section>;

}  // namespace shell
