#include "viewer/ImageTiles.h"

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

void ImageTiles::setCurrent(int index) {
    if (index < 0 || index >= int(tiles_.size())) return;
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
    const auto& t = tiles_[std::size_t(index)]->transform();
    currentMark_->setPosition(t.x, t.y);
}

void ImageTiles::setItems(const std::vector<Item>& items) {
    const bool same =
        items.size() == items_.size() &&
        std::equal(items.begin(), items.end(), items_.begin(), [](const Item& a, const Item& b) {
            return a.label == b.label && a.source == b.source && a.imgID == b.imgID;
        });
    if (same) return;
    clearChildren();
    currentMark_ = nullptr;
    current_.reset();
    tiles_.clear();
    selected_ = hovered_ = pressed_ = std::nullopt;
    items_ = items;
    const auto symbol = library_.symbol(tileClass);
    if (!symbol) {
        stage().reportError(std::string("viewer: no tile class ") + tileClass);
        return;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto made = symbol->instantiate(stage());
        if (!dynamic_cast<stage::Container*>(made.get())) {
            stage().reportError(std::string("viewer: tile class ") + tileClass + " cannot hold a picture");
            return;
        }
        made->setName("tile" + std::to_string(i + 1));
        // Right to left and top to bottom, as the book is read.
        const int col = int(i) % columns, row = int(i) / columns;
        made->setPosition((columns - 1 - col) * tileWidth + tileWidth / 2, row * tileHeight);
        auto* tile = static_cast<stage::Container*>(adopt(std::move(made)));
        if (!tile) break;  // a full stage, already told: the tiles made so far still work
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
        if (auto* thumb = tile->adopt(std::move(loader)))
            thumb->load({items_[i].source, 0, thumbPixelHeight});
        tiles_.push_back(tile);
    }
    showStates();
}

std::vector<stage::Rect> ImageTiles::focusParts() const {
    std::vector<stage::Rect> cells;
    for (const auto* tile : tiles_) {
        const auto& t = tile->transform();
        cells.push_back({t.x - tileWidth / 2 + 4, t.y, t.x + tileWidth / 2 - 4, t.y + tileHeight - 6});
    }
    return cells;
}

std::optional<int> ImageTiles::tileAt(stage::Point local) const {
    const auto cells = focusParts();
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i].contains(local)) return int(i);
    return std::nullopt;
}

std::optional<int> ImageTiles::tileUnder(stage::Point stagePoint) const {
    auto local = toLocal(stagePoint);
    return local ? tileAt(*local) : std::nullopt;
}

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
    const Item item = items_[std::size_t(*pressed)];
    if (onClick_) onClick_(item);
}

void ImageTiles::showStates() {
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const int frame = selected_ == int(i) ? selectedFrame : hovered_ == int(i) ? overFrame : upFrame;
        if (tiles_[i]->currentFrame() != frame) tiles_[i]->gotoAndStop(frame);
    }
}

}  // namespace viewer
