/*
 * Walks the children of the list's root once, numbering the elements from 0 as items, and
 * afterwards reports a list that is empty or too long.
 */
#include "viewer/PageList.h"

namespace viewer {

std::vector<Item> readPageList(const pugi::xml_document& list, std::string_view folder,
                               const std::function<void(const std::string&)>& report) {
    std::vector<Item> items;
    std::size_t entries = 0;
    for (const pugi::xml_node& child : list.document_element().children()) {
        if (child.type() != pugi::node_element) continue;
        // Entries past the limit are still counted for the message: 1200 entries give 1000 items
        // and a report of 1200.
        if (++entries > maxPages) continue;
        items.push_back(
            {child.attribute("title").value(), std::string(folder) + child.text().get(), int(items.size())});
    }
    if (entries == 0) report("viewer: the page list names no page; the textbook stays empty");
    if (entries > maxPages)
        report("viewer: the page list names " + std::to_string(entries) + " pages; only the first " +
               std::to_string(maxPages) + " are shown");
    return items;
}

}  // namespace viewer
