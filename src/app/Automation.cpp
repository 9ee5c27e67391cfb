/*
 * Lets a caller name a node by path, work out a point on it and click there. The three steps are
 * separate: the path gives a node, the node a point through its global matrix, and the click needs
 * only the point.
 */
#include "app/Automation.h"

namespace app {

stage::Result<const stage::DisplayObject*> findPath(const stage::Stage& stage, std::string_view path) {
    const stage::DisplayObject* n = stage.root();
    if (!n) return stage::Error{"the lesson has no root"};
    std::string walked;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        // Empty parts are skipped, so "/a//b/" finds the same node as "a/b", and an empty path
        // gives the root.
        if (part.empty()) continue;
        const stage::DisplayObject* next = n->child(part);
        if (!next)
            return stage::Error{"path " + std::string(path) + ": nothing named \"" + std::string(part) +
                                "\" in " + (walked.empty() ? std::string("the root") : walked)};
        walked += (walked.empty() ? "" : "/") + std::string(part);
        n = next;
    }
    return n;
}

std::optional<stage::Point> pointAt(const stage::DisplayObject& node) {
    std::optional<stage::Rect> area;
    if (const auto* b = dynamic_cast<const stage::Button*>(&node)) {
        for (const auto& r : b->hitArea()) area = stage::unite(area, r);
    } else {
        area = node.bounds();
    }
    // Without any area there is no centre, as for a button whose hit area is empty.
    if (!area) return std::nullopt;
    return node.globalMatrix().apply(area->centre());
}

void clickAt(stage::Stage& stage, stage::Point at) {
    stage.pointerMove(at);
    stage.pointerDown(at);
    stage.pointerUp(at);
}

}  // namespace app
