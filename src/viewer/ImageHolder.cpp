#include "viewer/ImageHolder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "stage/ImageView.h"
#include "stage/Stage.h"
#include "stage/WorkQueue.h"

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
    // A page arriving mid-effect is drawn where the effect has moved it, past its own bounds.
    loader->onComplete([this](stage::ContentLoader& l) {
        if (effect_) damageView();
        // The content files find a page held here, so a step back to it decodes nothing.
        const auto* page = l.childAs<stage::ImageView>("content");
        if (!page) return;
        std::erase_if(kept_, [&](const Kept& k) { return k.page == page->sharedImage(); });
        kept_.push_back({l.url(), page->sharedImage()});
        while (kept_.size() > keptPages) {
            letGo(std::move(kept_.front().page));
            kept_.pop_front();
        }
        // A page kept for a step back needs no copy at the size it was shown at: at the
        // largest zoom that copy is nearly as large as the page.
        for (auto it = kept_.begin(); it != std::prev(kept_.end()); ++it)
            it->page->putAway(stage().services().work);
    });
    loader_ = adopt(std::move(loader));
    // Without its overlay the holder only lacks the flash effect.
    (void)adopt(std::make_unique<FlashOverlay>(stage(), *this));
}

void ImageHolder::aboutToRead(const std::string& url) {
    for (auto it = kept_.begin(); !kept_.empty() && it != std::prev(kept_.end());) {
        if (it->url == url) {
            ++it;
            continue;
        }
        letGo(std::move(it->page));
        it = kept_.erase(it);
    }
}

void ImageHolder::letGo(std::shared_ptr<const stage::Image> page) {
    // Megabytes handed back to the system a page at a time: on the main thread that cost
    // fell on the very frame that shows the next page.
    stage::WorkQueue* work = stage().services().work;
    if (!work || page.use_count() > 1) return;
    work->letGo("letting go of a page", std::move(page));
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
        order.resize(std::size_t(Entrance::dissolveColumns) * Entrance::dissolveRows);
        std::iota(order.begin(), order.end(), 0);
        stage::Random* random = stage().services().random;
        for (std::size_t i = order.size(); i > 1; --i) {
            const double r = random ? random->uniform() : double(i * 7919 % 104729) / 104729;
            std::swap(order[i - 1], order[std::min(i - 1, std::size_t(r * double(i)))]);
        }
    }
    effect_.emplace(effect, std::move(order));
    setAlpha(effect_->alpha());
    damageView();
}

void ImageHolder::damageView() const {
    // An effect moves and masks the page inside the holder, past what its bounds say,
    // but never outside the page area.
    if (view_ && parent()) {
        const stage::Rect area = parent()->globalMatrix().apply(*view_);
        stage().damage(area, area);
    } else
        damage();
}

std::optional<stage::Rect> ImageHolder::contentBounds() const {
    if (!effect_ || !view_) return std::nullopt;
    const auto inv = localMatrix().inverted();
    if (!inv) return std::nullopt;
    return inv->apply(*view_);
}

void ImageHolder::onTick(std::uint64_t tick) {
    Container::onTick(tick);
    // A page that cannot be shown says so in its place, rather than leaving the area empty.
    if (auto* fault = childAs<stage::DisplayObject>("pageFault")) {
        const double shown = loader_ && loader_->state() == stage::ContentLoader::State::Failed ? 1 : 0;
        if (fault->alpha() != shown) fault->setAlpha(shown);
    }
    if (!effect_) return;
    effect_->advance();
    setAlpha(effect_->alpha());
    if (effect_->finished()) effect_.reset();
    damageView();
}

void ImageHolder::paint(stage::Canvas& canvas) const {
    // Pages show only inside the viewer's page area, however far they are zoomed or dragged.
    const auto inv = localMatrix().inverted();
    if (view_ && inv) {
        const auto& t = transform();
        if (t.rotation == 0) {
            // Upright, the area is a plain rectangle: Cairo clips to it without a mask.
            canvas.clip(inv->apply(*view_));
        } else {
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
    if (view_ && inv) viewLocal = inv->apply(*view_);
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
    spent_ = false;
    first_ = pressAt_ = p;
    wandered_ = false;
    secondTap_ = lastTap_ && stage().tickCount() - lastTap_->tick <= doubleTapTicks &&
                 std::hypot(p.x - lastTap_->at.x, p.y - lastTap_->at.y) <= tapReach;
    lastTap_.reset();
    if (onPress_) onPress_();
}

void ImageHolder::beginDrag() {
    dragging_ = true;
    grabOffset_ = {transform().x - pointer_.x, transform().y - pointer_.y};
}

void ImageHolder::pointerDragged(stage::Point p, bool) {
    if (pinching_) {
        first_ = p;
        return pinchTo();
    }
    auto at = inOwner(p);
    if (!at || spent_) return;
    first_ = p;
    if (std::hypot(p.x - pressAt_.x, p.y - pressAt_.y) > tapReach) wandered_ = true;
    if (!dragging_) return;
    pointer_ = *at;
    setPosition(pointer_.x + grabOffset_.x, pointer_.y + grabOffset_.y);
}

void ImageHolder::pointerReleased(stage::Point p, bool) {
    if (auto at = inOwner(p)) pointer_ = *at;
    pressed_ = false;
    if (pinching_) return endPinch();
    if (std::exchange(spent_, false)) return;
    // Wherever the release lands: over another control, outside the viewer or the window.
    if (dragging_ && onDragEnd_) onDragEnd_();
    const bool tap = !wandered_ && std::hypot(p.x - pressAt_.x, p.y - pressAt_.y) <= tapReach;
    if (!tap) return;
    if (!std::exchange(secondTap_, false)) {
        lastTap_ = Tap{p, stage().tickCount()};
        return;
    }
    // A third tap starts a new pair.
    if (auto at = inOwner(p); at && onDoubleTap_) onDoubleTap_(*at);
}

bool ImageHolder::secondFinger(stage::TouchPhase phase, stage::Point p) {
    switch (phase) {
        case stage::TouchPhase::Down:
            // Only a finger that lands on the page itself makes a pinch.
            if (!pressed_ || spent_ || pinching_ || stage().hitTest(p) != this) return false;
            pinching_ = true;
            second_ = p;
            secondTap_ = false;
            // Fingers side by side still have a distance to grow from.
            pinchBase_ = std::max(std::hypot(second_.x - first_.x, second_.y - first_.y), tapReach);
            return true;
        case stage::TouchPhase::Move:
            if (!pinching_) return true;
            second_ = p;
            pinchTo();
            return true;
        case stage::TouchPhase::Up:
            if (!pinching_) return true;
            endPinch();
            // The first finger is still down: it stays idle until it lifts.
            spent_ = true;
            return true;
    }
    return true;
}

void ImageHolder::pinchTo() {
    const double d = std::hypot(second_.x - first_.x, second_.y - first_.y);
    const auto between = inOwner({(first_.x + second_.x) / 2, (first_.y + second_.y) / 2});
    // Nine levels span the whole range: more in one move could only be lost at the ends.
    for (int n = 0; n < 9; ++n) {
        bool larger;
        if (d >= pinchBase_ * (1 + pinchPart)) {
            larger = true;
            pinchBase_ *= 1 + pinchPart;
        } else if (d <= pinchBase_ * (1 - pinchPart) && pinchBase_ > tapReach) {
            larger = false;
            pinchBase_ *= 1 - pinchPart;
        } else {
            return;
        }
        if (between && onPinchStep_) onPinchStep_(*between, larger);
    }
    pinchBase_ = std::max(d, tapReach);
}

void ImageHolder::endPinch() {
    pinching_ = false;
    // As at a drag's release: the hand goes and the limits apply.
    if (dragging_ && onDragEnd_) onDragEnd_();
}

bool ImageHolder::wheelTurned(stage::Point p, double notches, stage::Modifiers) {
    // The page takes every wheel turned over it, zooming with or without Ctrl; during
    // a pinch the fingers decide.
    if (pinching_ || !std::isfinite(notches)) return true;
    const int whole = int(std::trunc(std::clamp(notches, -9.0, 9.0)));
    auto at = inOwner(p);
    if (!at || whole == 0 || !onWheel_) return true;
    onWheel_(*at, whole);
    // A drag under way goes on from where the page now lies under the pointer.
    if (dragging_) grabOffset_ = {transform().x - pointer_.x, transform().y - pointer_.y};
    return true;
}

void ImageHolder::endDrag() { dragging_ = false; }

}  // namespace viewer
