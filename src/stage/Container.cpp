#include "stage/Container.h"

#include <vector>

#include "stage/Stage.h"

namespace stage {

namespace {

// Hands over a node that already exists, once.
class Handoff : public Symbol {
public:
    explicit Handoff(std::unique_ptr<DisplayObject> node) : node_(std::move(node)) {}
    std::unique_ptr<DisplayObject> instantiate(Stage&) const override { return std::move(node_); }

private:
    mutable std::unique_ptr<DisplayObject> node_;
};

}  // namespace

DisplayObject* Container::adoptNode(std::unique_ptr<DisplayObject> child) {
    if (!child || stage().full()) return nullptr;
    DisplayObject* node = child.get();
    const auto life = node->life();
    // The clip's own placements ride along, covered as they are now, and so do the
    // children adopted before, each for the moment under a placement of its own after
    // them: then only the handed-over node is new, and it lands in front of them all.
    std::vector<Placement> all(definition().placements.begin(), definition().placements.end());
    std::vector<DisplayObject*> adopted;
    for (const auto& c : children())
        if (c->placementIndex() < 0) {
            c->setPlacementIndex(int(all.size()));
            all.emplace_back();
            adopted.push_back(c.get());
        }
    Placement handoff;
    handoff.name = node->name();
    handoff.initial = node->transform();
    handoff.symbol = std::make_shared<Handoff>(std::move(child));
    all.push_back(std::move(handoff));
    const int frame = currentFrame();
    const std::size_t own = definition().placements.size();
    syncPlacements(all, [&all, own, frame](const Placement& p) {
        const auto i = std::size_t(&p - all.data());
        return i >= own || p.covers(frame);
    });
    // Adopted children leave the placement rules for good, so the clip's own frames never touch them.
    for (auto* a : adopted) a->setPlacementIndex(-1);
    if (life.expired()) return nullptr;
    node->setPlacementIndex(-1);
    return node;
}

}  // namespace stage
