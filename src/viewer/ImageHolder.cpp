#include "viewer/ImageHolder.h"

#include <algorithm>
#include <numeric>

#include "stage/Stage.h"

namespace viewer {

namespace {

// Draws the flash over the page, after the page itself.
class FlashOverlay : public stage::DisplayObject {
public:
    FlashOverlay(stage::Stage& stage, const ImageHolder& holder)
        : DisplayObject(stage, "Flash"), holder_(holder) {}
    const char* kindName() const override { return "picture"; }
    DisplayObject* pointerTarget(stage::Point) override { return nullptr; }

protected:
    void paint(stage::Canvas& canvas) const override {
        const auto& e = holder_.effect();
        const double white = e ? e->flash() : 0;
        if (white <= 0) return;
        canvas.fill(
            stage::Path::rect(ImageHolder::pageBox),
            stage::Color{255, 253, 245, std::uint8_t(std::lround(255 * std::clamp(white, 0.0, 1.0)))});
    }

private:
    const ImageHolder& holder_;
};

}  // namespace

ImageHolder::ImageHolder(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def)
    : Container(stage, std::move(def)) {}

void ImageHolder::onAdded() {
    Container::onAdded();
    auto loader = std::make_unique<stage::ContentLoader>(stage());
    loader->setName("imageLoader");
    loader->setBox(pageBox);
    loader_ = static_cast<stage::ContentLoader*>(adopt(std::move(loader)));
    adopt(std::make_unique<FlashOverlay>(stage(), *this));
}

void ImageHolder::describe(stage::Facts& facts) const {
    Container::describe(facts);
    if (effect_) {
        facts.text("effect", nameOf(effect_->effect()));
        facts.number("effectProgress", effect_->progress());
    } else {
        facts.null("effect");
        facts.null("effectProgress");
    }
    facts.flag("dragging", dragging_);
}

void ImageHolder::startEffect(Effect effect) {
    // A second step within the quarter second starts over from hidden: the new page makes its own entrance.
    std::vector<int> order;
    if (effect == Effect::PixelDissolve) {
        order.resize(Entrance::dissolveColumns * Entrance::dissolveRows);
        std::iota(order.begin(), order.end(), 0);
        stage::Random* random = stage().services().random;
        for (std::size_t i = order.size(); i > 1; --i) {
            const double r = random ? random->uniform() : double(i * 7919 % 104729) / 104729;
            std::swap(order[i - 1], order[std::min(i - 1, std::size_t(r * double(i)))]);
        }
    }
    effect_.emplace(effect, std::move(order));
    setAlpha(effect_->alpha());
}

void ImageHolder::onTick(std::uint64_t tick) {
    Container::onTick(tick);
    if (!effect_) return;
    effect_->advance();
    setAlpha(effect_->alpha());
    if (effect_->finished()) effect_.reset();
    stage().markDirty();
}

void ImageHolder::paint(stage::Canvas& canvas) const {
    // Pages show only inside the viewer's page area, however far they are zoomed or dragged.
    if (view_) {
        if (auto inv = localMatrix().inverted()) {
            const stage::Point c[4] = {inv->apply(stage::Point{view_->x0, view_->y0}),
                                       inv->apply(stage::Point{view_->x1, view_->y0}),
                                       inv->apply(stage::Point{view_->x1, view_->y1}),
                                       inv->apply(stage::Point{view_->x0, view_->y1})};
            stage::Path area;
            area.moveTo(c[0]).lineTo(c[1]).lineTo(c[2]).lineTo(c[3]).close();
            canvas.clip(area);
        }
    }
    if (!effect_) return;
    // The effect moves the page inside the holder, so the user's zoom and position stay as they are.
    stage::Rect viewLocal = pageBox;
    if (view_)
        if (auto inv = localMatrix().inverted()) viewLocal = inv->apply(*view_);
    canvas.transform(effect_->motion(pageBox, viewLocal));
    if (auto m = effect_->mask(pageBox)) canvas.clip(*m);
}

stage::DisplayObject* ImageHolder::pointerTarget(stage::Point local) {
    // Anywhere on the page, shown or still loading, within the page area.
    if (!pageBox.contains(local)) return nullptr;
    if (view_) {
        const stage::Point inOwnerSpace = localMatrix().apply(local);
        if (!view_->contains(inOwnerSpace)) return nullptr;
    }
    return this;
}

std::optional<stage::Point> ImageHolder::inOwner(stage::Point stagePoint) const {
    if (!parent()) return std::nullopt;
    return parent()->toLocal(stagePoint);
}

void ImageHolder::pointerPressed(stage::Point p) {
    auto at = inOwner(p);
    if (!at) return;
    pointer_ = *at;
    pressed_ = true;
    if (onPress_) onPress_();
}

void ImageHolder::beginDrag() {
    dragging_ = true;
    grabOffset_ = {transform().x - pointer_.x, transform().y - pointer_.y};
    stage().markDirty();
}

void ImageHolder::pointerDragged(stage::Point p, bool) {
    auto at = inOwner(p);
    if (!at || !dragging_) return;
    pointer_ = *at;
    setPosition(pointer_.x + grabOffset_.x, pointer_.y + grabOffset_.y);
}

void ImageHolder::pointerReleased(stage::Point p, bool) {
    if (auto at = inOwner(p)) pointer_ = *at;
    pressed_ = false;
    // Wherever the release lands: over another control, outside the viewer or the window.
    if (dragging_ && onDragEnd_) onDragEnd_();
}

void ImageHolder::endDrag() {
    dragging_ = false;
    stage().markDirty();
}

}  // namespace viewer
