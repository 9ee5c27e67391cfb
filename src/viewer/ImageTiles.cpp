/*
 * Lays the items out as a grid of tiles and turns pointer events into hover, selection and click.
 * Given a changed list, setItems discards the old grid and has makeTile build the first nine
 * tiles, each with its caption and thumbnail loader. The pointer methods find a tile by
 * arithmetic, record it in hovered_, pressed_ or selected_, and let showStates turn those into
 * tile frames. The mark of the current page is a separate child moved by setCurrent, which has to
 * be called again after new items, since they clear it.
 */
#include "viewer/ImageTiles.h"

#include <algorithm>

#include "stage/ContentLoader.h"
#include "stage/Stage.h"
#include "text/TextBlock.h"

namespace viewer {

namespace {

// Frames of a tile.
constexpr int upFrame = 1, overFrame = 2, selectedFrame = 3;
// The reduced page inside a tile, in the tile's coordinates.
constexpr stage::Rect thumbBox{-50, 8, 50, 150};
// Thumbnails are drawn for the largest screen the lesson fills (4K, at half size).
constexpr int thumbPixelHeight = 200;

}  // namespace

ImageTiles::ImageTiles(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def,
                       const stage::Library& library)
    : Container(stage, std::move(def)), library_(library) {}

// The labels cover all items, also those past the panel that have no tile.
void ImageTiles::describe(stage::Facts& facts) const {
    std::vector<std::string> labels;
    for (const auto& i : items_) labels.push_back(i.label);
    facts.texts("tiles", labels);
    if (selected_)
        facts.number("selected", *selected_);
    else
        facts.null("selected");
    if (current_)
        facts.number("current", *current_);
    else
        facts.null("current");
}

// Gives the middle of the tile's top edge, not its corner. Index 4 is column 1 of row 1: x = (3 -
// 1 - 1) * 190 + 95 = 285, y = 186.
stage::Point ImageTiles::placeOf(std::size_t index) {
    // Right to left and top to bottom, as the book is read.
    const int col = int(index) % columns, row = int(index) / columns;
    return {(columns - 1 - col) * tileWidth + tileWidth / 2, row * tileHeight};
}

// The part of the grid cell that reacts, leaving 8 units between columns and 6 between rows. For
// index 4 it spans 194 to 376 across and 186 to 366 down.
stage::Rect ImageTiles::cellOf(std::size_t index) {
    const stage::Point p = placeOf(index);
    return {p.x - tileWidth / 2 + 4, p.y, p.x + tileWidth / 2 - 4, p.y + tileHeight - 6};
}

// An index outside the list changes nothing, so the previous mark stays. The mark is made at the
// first valid call and reused; if it cannot be made, current_ stays unset too.
void ImageTiles::setCurrent(int index) {
    if (index < 0 || index >= int(items_.size())) return;
    if (!currentMark_) {
        const auto symbol = library_.symbol(currentClass);
        if (!symbol) {
            stage().reportOnce(std::string("viewer: no mark class ") + currentClass);
            return;
        }
        auto mark = symbol->instantiate(stage());
        mark->setName("current");
        currentMark_ = adopt(std::move(mark));
        if (!currentMark_) return;
    }
    current_ = index;
    // A page past the panel's rows has no tile to frame.
    const stage::Point at = placeOf(std::size_t(index));
    const bool shown = tiles_[std::size_t(index)] != nullptr;
    currentMark_->setPosition(shown ? at.x : -800, shown ? at.y : -800);
}

void ImageTiles::setItems(const std::vector<Item>& items) {
    const bool same =
        items.size() == items_.size() &&
        std::equal(items.begin(), items.end(), items_.begin(), [](const Item& a, const Item& b) {
            return a.label == b.label && a.source == b.source && a.imgID == b.imgID;
        });
    if (same) return;
    // The mark and the tiles are children and go here, so the pointers and indexes that refer to
    // them are reset before anything new is made.
    clearChildren();
    currentMark_ = nullptr;
    current_.reset();
    made_.clear();
    broken_ = false;
    selected_ = hovered_ = pressed_ = std::nullopt;
    items_ = items;
    tiles_.assign(items_.size(), nullptr);
    for (std::size_t i = 0; i < std::min(items_.size(), shownTiles) && !broken_; ++i) makeTile(i);
}

void ImageTiles::makeTile(std::size_t i) {
    const auto symbol = library_.symbol(tileClass);
    if (!symbol) {
        stage().reportError(std::string("viewer: no tile class ") + tileClass);
        broken_ = true;
        return;
    }
    auto made = symbol->instantiate(stage());
    // Checked before the list adopts it, because the static_cast below relies on it.
    if (!dynamic_cast<stage::Container*>(made.get())) {
        stage().reportError(std::string("viewer: tile class ") + tileClass + " cannot hold a picture");
        broken_ = true;
        return;
    }
    made->setName("tile" + std::to_string(i + 1));
    const stage::Point at = placeOf(i);
    made->setPosition(at.x, at.y);
    auto* tile = static_cast<stage::Container*>(adopt(std::move(made)));
    if (!tile) {
        broken_ = true;  // a full stage, already told: the tiles made so far still work
        return;
    }
    tile->stop();
    if (auto* caption = tile->childAs<text::TextBlock>("label")) caption->setText(items_[i].label);
    auto loader = std::make_unique<stage::ContentLoader>(stage());
    loader->setName("thumb");
    loader->setBox(thumbBox);
    // A page that cannot be shown says so in its thumbnail's place, as in the page area.
    loader->onComplete([tile](stage::ContentLoader& thumb) {
        if (auto* fault = tile->childAs<stage::DisplayObject>("thumbFault"))
            fault->setAlpha(thumb.state() == stage::ContentLoader::State::Failed ? 1 : 0);
    });
    if (auto* thumb = tile->adopt(std::move(loader))) thumb->load({items_[i].source, 0, thumbPixelHeight});
    tiles_[i] = tile;
    made_.push_back(i);
    const int frame = selected_ == int(i) ? selectedFrame : hovered_ == int(i) ? overFrame : upFrame;
    if (tile->currentFrame() != frame) tile->gotoAndStop(frame);
}

std::vector<stage::Rect> ImageTiles::focusParts() const {
    std::vector<stage::Rect> cells;
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        if (tiles_[i]) cells.push_back(cellOf(i));
    return cells;
}

// Negative coordinates are refused first, as int() would round -0.5 to column or row 0. Point
// (300, 200) gives row 1, column 2 - 1 = 1, so tile 4; (380, 200) gives tile 3, whose cell starts
// at 384, so it hits the gap and yields nothing.
std::optional<int> ImageTiles::tileAt(stage::Point local) const {
    if (local.y < 0 || local.x < 0 || local.x >= columns * tileWidth) return std::nullopt;
    const int row = int(local.y / tileHeight), col = columns - 1 - int(local.x / tileWidth);
    const std::size_t i = std::size_t(row) * columns + std::size_t(col);
    if (i >= tiles_.size() || !tiles_[i] || !cellOf(i).contains(local)) return std::nullopt;
    return int(i);
}

std::optional<int> ImageTiles::tileUnder(stage::Point stagePoint) const {
    auto local = toLocal(stagePoint);
    return local ? tileAt(*local) : std::nullopt;
}

// The list itself takes the pointer rather than a tile, so one object sees both press and release
// and can compare their tiles.
stage::DisplayObject* ImageTiles::pointerTarget(stage::Point local) { return tileAt(local) ? this : nullptr; }

void ImageTiles::pointerOver(stage::Point p) {
    hovered_ = tileUnder(p);
    showStates();
}

void ImageTiles::pointerLeft() {
    hovered_.reset();
    showStates();
}

void ImageTiles::pointerPressed(stage::Point p) {
    pressed_ = tileUnder(p);
    hovered_ = pressed_;
    showStates();
}

void ImageTiles::pointerDragged(stage::Point p, bool) {
    hovered_ = tileUnder(p);
    showStates();
}

// The empty press is tested on its own because two empty optionals compare equal: a release over a
// gap would otherwise count as a click.
void ImageTiles::pointerReleased(stage::Point p, bool) {
    const auto over = tileUnder(p);
    const auto pressed = pressed_;
    pressed_.reset();
    hovered_ = over;
    // A click is a press and a release on the same tile.
    if (!pressed || over != pressed) {
        showStates();
        return;
    }
    selected_ = *pressed;
    showStates();
    // A copy, so that the item outlasts a handler that calls setItems and replaces items_.
    const Item item = items_[std::size_t(*pressed)];
    if (onClick_) onClick_(item);
}

// Walks made_, whose entries have a tile, so no null check is needed. Selection wins over hover.
void ImageTiles::showStates() {
    for (std::size_t i : made_) {
        const int frame = selected_ == int(i) ? selectedFrame : hovered_ == int(i) ? overFrame : upFrame;
        if (tiles_[i]->currentFrame() != frame) tiles_[i]->gotoAndStop(frame);
    }
}

}  // namespace viewer
