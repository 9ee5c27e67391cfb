#pragma once
// The page list: the viewer's XML list of textbook pages, read into the items that
// feed the tiles and the page holder.

#include <cstddef>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct Item {
    std::string label;
    std::string source;  // relative to the application's folder
    int imgID = 0;       // position in the list, from 0
};

// More pages than a lesson's textbook has. Only the tiles on the stage are made, so an
// entry costs its item alone; a list past this is cut, with a message, all the same.
constexpr std::size_t maxPages = 1000;

// Every element child of the list's root, in order, whatever its name: its `title`
// and `folder` followed by its text. An empty list, or one cut at maxPages, is told
// to `report` in one line.
std::vector<Item> readPageList(const pugi::xml_document& list, std::string_view folder,
                               const std::function<void(const std::string&)>& report);

}  // namespace viewer
