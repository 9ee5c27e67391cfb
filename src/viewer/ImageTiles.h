#pragma once
// The thumbnail list `imageTiles`: one tile per item in item order, each a reduced
// picture of its page with the item's label below it, in rows that fit the viewer.
// A click on a tile reports its item and marks that tile; nothing is marked at first.
// Apart from that mark, the tile of the page shown now wears a frame of its own, and a
// tile whose page cannot be shown says so in its picture's place.
// Only the rows the tiles' panel holds are made, with their thumbnails: a long list
// costs what it shows, not what it names, and its later pages are reached by the steps.

#include <functional>
#include <string>
#include <vector>

#include "stage/Container.h"
#include "stage/Focus.h"
#include "stage/Library.h"
#include "viewer/PageList.h"

namespace viewer {

class ImageTiles : public stage::Container, public stage::FocusParts {
public:
    // Tiles are made from `tileClass` of `library`, which must outlive the list.
    ImageTiles(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def, const stage::Library& library);
    const char* kindName() const override { return "tiles"; }
    // tiles (their labels), selected and current (an index or null).
    void describe(stage::Facts& facts) const override;

    static constexpr const char* tileClass = "pageTile_15";
    static constexpr int columns = 3;
    static constexpr double tileWidth = 190, tileHeight = 186;
    // The rows the panel holds; no tile is made past them.
    static constexpr std::size_t shownTiles = std::size_t(3) * columns;

    // Fed again with the same items, it keeps its tiles, their pictures and its mark.
    void setItems(const std::vector<Item>& items);
    const std::vector<Item>& items() const { return items_; }
    std::optional<int> selected() const { return selected_; }
    static constexpr const char* currentClass = "currentMark_17";
    // The tile of the page shown now.
    void setCurrent(int index);
    std::optional<int> current() const { return current_; }
    void onTileClick(std::function<void(const Item&)> f) { onClick_ = std::move(f); }

    // Each tile made is a control of its own for the keyboard.
    std::vector<stage::Rect> focusParts() const override;

    DisplayObject* pointerTarget(stage::Point local) override;
    void pointerOver(stage::Point p) override;
    void pointerLeft() override;
    void pointerPressed(stage::Point p) override;
    void pointerDragged(stage::Point p, bool inside) override;
    void pointerReleased(stage::Point p, bool inside) override;
    stage::Cursor cursor() const override { return stage::Cursor::Hand; }

private:
    static stage::Point placeOf(std::size_t index);
    static stage::Rect cellOf(std::size_t index);
    void makeTile(std::size_t index);
    std::optional<int> tileAt(stage::Point local) const;
    std::optional<int> tileUnder(stage::Point stagePoint) const;
    void showStates();

    const stage::Library& library_;
    std::vector<Item> items_;
    std::vector<stage::Clip*> tiles_;  // per item; null until made
    std::vector<std::size_t> made_;    // the items whose tiles are made
    bool broken_ = false;              // no more tiles can be made: told once
    std::optional<int> selected_, hovered_, pressed_, current_;
    stage::DisplayObject* currentMark_ = nullptr;
    std::function<void(const Item&)> onClick_;
};

}  // namespace viewer
