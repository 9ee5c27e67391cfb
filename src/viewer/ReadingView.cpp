#include "viewer/ReadingView.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include "stage/ImageView.h"
#include "stage/Lookup.h"
#include "stage/Stage.h"
#include "text/TextBlock.h"
#include "viewer/ImageHolder.h"

namespace viewer {

namespace {

constexpr stage::Color backdrop{236, 231, 223, 255};
constexpr stage::Color paper{255, 255, 255, 255};
constexpr std::size_t zoomCount = std::size(ReadingView::zoomLevels);

double distance(stage::Point a, stage::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

ReadingView::ReadingView(stage::Stage& stage, std::shared_ptr<const stage::ClipDef> def,
                         const stage::Library& library)
    : Container(stage, std::move(def)), library_(library) {}

ReadingView::~ReadingView() {
    if (stage().overlay() == this) stage().setOverlay(nullptr, false);
}

void ReadingView::describe(stage::Facts& facts) const {
    Container::describe(facts);
    facts.flag("open", open_);
    const auto held = [&] { facts.number("drawings", double(rasters_.size())); };
    if (!open_) {
        // Shut, the view shows no page, so it has no place or size on one either.
        for (const char* key : {"page", "scroll", "scrollRange", "zoom", "raster", "rasterSize"})
            facts.null(key);
        held();
        return;
    }
    facts.number("page", page_);
    const double s[] = {scroll_.x, scroll_.y};
    facts.numbers("scroll", s);
    const stage::Point range = scrollRange();
    const double r[] = {range.x, range.y};
    facts.numbers("scrollRange", r);
    facts.number("zoom", zoom());
    // The page's drawing at its zoom: ready once it has come.
    using State = stage::ContentLoader::State;
    const Raster* page = find(drawingOf(page_, zoom()));
    const State st = page ? page->loader->state() : State::Loading;
    facts.text("raster", st == State::Failed ? "failed" : st == State::Loaded ? "ready" : "loading");
    if (aspects_.count(page_)) {
        const int width = pixelWidthFor(zoom());
        const double size[] = {double(width), double(heightFor(page_, width))};
        facts.numbers("rasterSize", size);
    } else {
        facts.null("rasterSize");
    }
    held();
}

std::optional<stage::Rect> ReadingView::contentBounds() const {
    if (!open_) return std::nullopt;
    return stage::Rect{0, 0, stage().width(), stage().height()};
}

stage::Rect ReadingView::region() const { return {0, barHeight, stage().width(), stage().height()}; }

const stage::Image* ReadingView::imageOf(const Raster& r) const {
    if (r.loader->state() != stage::ContentLoader::State::Loaded) return nullptr;
    const auto* view = r.loader->childAs<stage::ImageView>("content");
    return view ? &view->image() : nullptr;
}

const ReadingView::Raster* ReadingView::find(const Wanted& w) const {
    for (const auto& r : rasters_)
        if (r.what == w) return &r;
    return nullptr;
}

double ReadingView::aspect(int page) const {
    if (const auto it = aspects_.find(page); it != aspects_.end()) return it->second;
    return ImageHolder::pageBox.height() / ImageHolder::pageBox.width();
}

int ReadingView::heightFor(int page, int pageWidth) const {
    // As the page is drawn: its height in proportion, to the nearest pixel.
    return std::max(1, int(std::lround(pageWidth * aspect(page))));
}

double ReadingView::pageHeight() const { return heightFor(page_, pixelWidthFor(zoom())) / deviceScale(); }

stage::Point ReadingView::scrollRange() const {
    const stage::Rect area = region();
    return {std::max(0.0, pixelWidthFor(zoom()) / deviceScale() - area.width()),
            std::max(0.0, pageHeight() - area.height())};
}

void ReadingView::clampScroll() {
    const stage::Point range = scrollRange();
    scroll_ = {std::clamp(scroll_.x, 0.0, range.x), std::clamp(scroll_.y, 0.0, range.y)};
}

void ReadingView::damageRegion() const {
    if (!open_) return;
    stage().damage(globalMatrix().apply(region()));
    sharp_ = false;
}

double ReadingView::deviceScale() const {
    // What the front end says, else what the last draw saw, else the lesson's own size.
    if (stage().pixelScale() > 0) return stage().pixelScale();
    return devicePixels_ > 0 ? devicePixels_ : 1;
}

int ReadingView::pixelWidthFor(double zoom) const {
    const double w = stage().width() * zoom * deviceScale();
    return std::clamp(int(std::lround(w)), 1, maxPageWidth);
}

stage::Point ReadingView::pageOrigin() const {
    // Whole device pixels: the page is drawn for the window one to one, and a scroll
    // moves its pixels as they are.
    const double d = deviceScale();
    const stage::Rect area = region();
    return {area.x0 - std::round(scroll_.x * d) / d, area.y0 - std::round(scroll_.y * d) / d};
}

void ReadingView::want(const Wanted& w) {
    if (!items_ || w.page < 0 || w.page >= int(items_->size()) || find(w)) return;
    auto loader = std::make_unique<stage::ContentLoader>(stage());
    loader->setName("readingPage");
    // The viewer's own loads of the page name a broken one first, at another size and
    // perhaps in other words: the view adds no second line for it.
    loader->setRetell(stage::ContentLoader::Retell::Never);
    const auto alive = std::weak_ptr<const void>(life());
    loader->onComplete([this, alive, w](stage::ContentLoader& done) {
        if (alive.expired()) return;
        if (const auto* view = done.childAs<stage::ImageView>("content")) {
            const stage::Point size = view->image().sourceSize();
            if (size.x > 0 && size.y > 0 && !aspects_.count(w.page)) {
                aspects_[w.page] = size.y / size.x;
                // The page's true height: what is seen and its range may change.
                if (open_ && w.page == page_) {
                    clampScroll();
                    damageRegion();
                }
            }
        }
        if (open_ && w.page == page_) damageRegion();
        showFault();
        // What to ask for next waits for the tick: this loader may be the one to go.
        refresh_ = true;
    });
    stage::ContentLoader* l = loader.get();
    rasters_.push_back({w, std::move(loader)});
    // Drawn at the size made, never smaller for long: no halvings are made.
    l->load({(*items_)[std::size_t(w.page)].source, w.pageWidth, 0, stage::LoadRequest::Kind::Page,
             stage::LoadRequest::Shown::Recorded});
}

void ReadingView::refresh() {
    if (!items_ || items_->empty()) return;
    using State = stage::ContentLoader::State;
    // A page at the window's pixels is megabytes: none is kept in pixels, only the
    // drawing of the page read and of the one most likely read next.
    std::vector<Wanted> wanted;
    if (open_) {
        wanted.push_back(drawingOf(page_));
        if (zoom_ > 0) wanted.push_back(drawingOf(page_, zoom()));
        const Raster* page = find(wanted.front());
        const int following = (page_ + 1) % int(items_->size());
        if (zoom_ == 0 && page && page->loader->state() != State::Loading && following != page_)
            wanted.push_back(drawingOf(following));
    } else if (viewerPage_ && viewerPageShown_) {
        wanted.push_back(drawingOf(*viewerPage_));
    }
    std::erase_if(rasters_, [&](const Raster& r) {
        if (std::find(wanted.begin(), wanted.end(), r.what) != wanted.end()) return false;
        // Off the main thread: a step drops a page's drawing in the frame that shows the next.
        r.loader->unload(stage::ContentLoader::Freed::OnAWorker);
        return true;
    });
    for (const auto& w : wanted) want(w);
}

void ReadingView::viewerPage(int page, const stage::ContentLoader* shown) {
    viewerLoader_ = shown;
    viewerLoaderLife_ = shown ? shown->life() : std::weak_ptr<const void>{};
    if (viewerPage_ == page) return;
    viewerPage_ = page;
    viewerPageSince_ = stage().tickCount();
    prefetchDue_ = true;
    viewerPageShown_ = false;
}

bool ReadingView::prefetchNow() {
    if (!prefetchDue_ || open_ || stage().tickCount() < viewerPageSince_ + prefetchTicks) return false;
    using State = stage::ContentLoader::State;
    const State shown = viewerLoaderLife_.expired() ? State::Failed : viewerLoader_->state();
    if (shown == State::Loading) return false;
    prefetchDue_ = false;
    viewerPageShown_ = shown == State::Loaded;
    return viewerPageShown_;
}

void ReadingView::onTick(std::uint64_t tick) {
    Container::onTick(tick);
    if (stage().pixelScale() != frontScale_) {
        frontScale_ = stage().pixelScale();
        refresh_ = true;
    }
    if (prefetchNow()) refresh_ = true;
    if (std::exchange(refresh_, false)) refresh();
    showFault();
}

bool ReadingView::pageFailed() const {
    if (!open_) return false;
    bool failed = false;
    for (const auto& r : rasters_) {
        if (r.what.page != page_) continue;
        if (imageOf(r)) return false;
        failed = failed || r.loader->state() == stage::ContentLoader::State::Failed;
    }
    return failed;
}

void ReadingView::showFault() {
    auto* fault = child("fault");
    if (!fault) return;
    const double shown = pageFailed() ? 1 : 0;
    if (fault->alpha() != shown) fault->setAlpha(shown);
}

void ReadingView::open(int page) {
    if (!items_ || items_->empty() || !parent()) return;
    page_ = std::clamp(page, 0, int(items_->size()) - 1);
    zoom_ = 0;
    scroll_ = {};
    pressed_ = pinching_ = false;
    // Its own coordinates become the lesson's, whatever the viewer's place and size.
    const stage::Affine m = parent()->globalMatrix();
    if (m.a == 0 || m.d == 0) return;
    setScale(1 / m.a, 1 / m.d);
    setPosition(-m.e / m.a, -m.f / m.d);
    // Without its bar (a broken definition, a full stage) the view would have no way out: it stays shut.
    const auto symbol = library_.symbol(barClass);
    if (!symbol) {
        stage().reportOnce(std::string("viewer: no reading bar class ") + barClass);
        return;
    }
    auto bar = symbol->instantiate(stage());
    if (!bar) return;
    bar->setName("bar");
    // Under the bar, in the middle of the page's area; the view can do without it.
    if (const auto faultSymbol = library_.symbol(faultClass)) {
        if (auto fault = faultSymbol->instantiate(stage())) {
            fault->setName("fault");
            const stage::Point c = region().centre();
            fault->setPosition(c.x, c.y);
            fault->setAlpha(0);
            if (!adopt(std::move(fault))) return;
        }
    } else {
        stage().reportOnce(std::string("viewer: no reading fault class ") + faultClass);
    }
    if (!adopt(std::move(bar))) {
        clearChildren();
        return;
    }
    open_ = true;
    bindBar();
    showTitle();
    stage().setOverlay(this, true);
    refresh();
    showFault();
}

void ReadingView::close() {
    if (!open_) return;
    open_ = false;
    pressed_ = pinching_ = false;
    clearChildren();
    stage().setOverlay(nullptr, false);
    // What was read goes; the viewer's page at its fit stays for the next opening.
    refresh();
}

void ReadingView::bindBar() {
    // Nothing thrown here may reach the lesson.
    const auto safely = [this](const char* what, std::function<void()> f) {
        return [this, what, f = std::move(f)] {
            try {
                f();
            } catch (const std::exception& e) {
                stage().reportOnce(std::string("viewer: ") + what + " failed: " + e.what());
            } catch (...) {
                stage().reportOnce(std::string("viewer: ") + what + " failed");
            }
        };
    };
    auto* bar = childAs<stage::Clip>("bar");
    if (!bar) return;
    bar->stop();
    stage::onClick(*bar, "close_btn", "closeReading", safely("closeReading", [this] { close(); }));
    stage::onClick(*bar, "next_btn", "nextReading", safely("nextReading", [this] { step(+1); }));
    stage::onClick(*bar, "prev_btn", "prevReading", safely("prevReading", [this] { step(-1); }));
}

void ReadingView::showTitle() {
    auto* bar = childAs<stage::Clip>("bar");
    if (!bar || !items_) return;
    if (auto* title = bar->childAs<text::TextBlock>("page_txt"))
        title->setText((*items_)[std::size_t(page_)].label);
}

void ReadingView::step(int delta) {
    if (!open_ || !items_ || items_->empty()) return;
    const int n = int(items_->size());
    page_ = ((page_ + delta) % n + n) % n;
    scroll_ = {};
    zoom_ = 0;
    showTitle();
    damageRegion();
    refresh();
    showFault();
}

void ReadingView::scrollBy(double dx, double dy) {
    if (!open_) return;
    const stage::Point before = scroll_;
    scroll_ = {scroll_.x + dx, scroll_.y + dy};
    clampScroll();
    if (scroll_.x != before.x || scroll_.y != before.y) moved(before);
}

void ReadingView::moved(stage::Point before) {
    if (!sharp_ || !shownDrawing()) {
        damageRegion();
        return;
    }
    // The page on show moves as it is, by whole device pixels; only what comes into
    // sight is drawn.
    const double d = deviceScale();
    stage().shift(globalMatrix().apply(region()), (std::round(before.x * d) - std::round(scroll_.x * d)) / d,
                  (std::round(before.y * d) - std::round(scroll_.y * d)) / d);
}

void ReadingView::zoomBy(int levels, std::optional<stage::Point> at) {
    if (!open_) return;
    const std::size_t next = std::size_t(std::clamp(int(zoom_) + levels, 0, int(zoomCount) - 1));
    if (next == zoom_) return;
    const stage::Rect area = region();
    const stage::Point p = at.value_or(area.centre());
    // The page point under `p` stays under it.
    const double k = zoomLevels[next] / zoomLevels[zoom_];
    const double px = p.x - area.x0 + scroll_.x, py = p.y - area.y0 + scroll_.y;
    zoom_ = next;
    scroll_ = {px * k - (p.x - area.x0), py * k - (p.y - area.y0)};
    clampScroll();
    damageRegion();
    refresh();
}

stage::DisplayObject* ReadingView::pointerTarget(stage::Point local) {
    if (!open_) return nullptr;
    if (DisplayObject* hit = Container::pointerTarget(local)) return hit;
    return stage::Rect{0, 0, stage().width(), stage().height()}.contains(local) ? this : nullptr;
}

void ReadingView::pointerPressed(stage::Point p) {
    const auto at = toLocal(p);
    if (!at) return;
    pressed_ = true;
    pinching_ = false;
    pressAt_ = pointer_ = *at;
    scrollAtPress_ = scroll_;
}

void ReadingView::pointerDragged(stage::Point p, bool) {
    const auto at = toLocal(p);
    if (!at || !pressed_) return;
    pointer_ = *at;
    if (pinching_) {
        const double d = distance(pointer_, second_);
        if (d >= pinchBase_ * 1.25 || d <= pinchBase_ * 0.8) {
            zoomBy(d > pinchBase_ ? 1 : -1,
                   stage::Point{(pointer_.x + second_.x) / 2, (pointer_.y + second_.y) / 2});
            pinchBase_ = std::max(d, 10.0);
        }
        return;
    }
    const stage::Point before = scroll_;
    scroll_ = {scrollAtPress_.x - (pointer_.x - pressAt_.x), scrollAtPress_.y - (pointer_.y - pressAt_.y)};
    clampScroll();
    if (scroll_.y != before.y || scroll_.x != before.x) moved(before);
}

void ReadingView::pointerReleased(stage::Point p, bool) {
    if (!std::exchange(pressed_, false) || std::exchange(pinching_, false)) return;
    const auto at = toLocal(p);
    if (!at) return;
    const double dx = at->x - pressAt_.x, dy = at->y - pressAt_.y;
    // A swipe turns the page only where there is nothing to pan sideways; Arabic
    // pages turn leftwards, so the next one comes in from the left.
    if (scrollRange().x == 0 && std::abs(dx) >= swipeReach && std::abs(dx) >= 2 * std::abs(dy)) {
        scroll_ = scrollAtPress_;
        step(dx > 0 ? +1 : -1);
    }
}

bool ReadingView::secondFinger(stage::TouchPhase phase, stage::Point p) {
    const auto at = toLocal(p);
    if (!at) return false;
    switch (phase) {
        case stage::TouchPhase::Down:
            if (!pressed_ || pinching_) return false;
            pinching_ = true;
            second_ = *at;
            pinchBase_ = std::max(distance(pointer_, second_), 10.0);
            return true;
        case stage::TouchPhase::Move:
            if (!pinching_) return true;
            second_ = *at;
            pointerDragged(globalMatrix().apply(pointer_), true);
            return true;
        case stage::TouchPhase::Up:
            // The first finger stays down: it scrolls on from where it now is.
            pinching_ = false;
            pressAt_ = pointer_;
            scrollAtPress_ = scroll_;
            return true;
    }
    return true;
}

bool ReadingView::wheelTurned(stage::Point p, double notches, stage::Modifiers held) {
    if (!open_ || !std::isfinite(notches)) return true;
    if (held == stage::Modifiers::Ctrl) {
        const int levels = int(std::trunc(std::clamp(notches, -double(zoomCount), double(zoomCount))));
        const auto at = toLocal(p);
        // Turned over the bar, the page zooms about the middle of what is shown.
        zoomBy(levels, at && region().contains(*at) ? at : std::nullopt);
        return true;
    }
    scrollBy(0, -std::clamp(notches, -20.0, 20.0) * wheelStep);
    return true;
}

const stage::Image* ReadingView::shownDrawing() const {
    for (const double z : {zoom(), 1.0})
        if (const Raster* r = find(drawingOf(page_, z)))
            if (const stage::Image* image = imageOf(*r)) return image;
    return nullptr;
}

void ReadingView::paint(stage::Canvas& canvas) const {
    // Learnt on every draw of the viewer, open or not, so the page is made ready at
    // the window's own size before the view opens.
    const stage::Affine g = globalMatrix();
    const double perLesson = std::hypot(g.a, g.b);
    if (perLesson > 0) {
        const double scale = canvas.pixelScale() / perLesson;
        if (std::abs(scale - devicePixels_) > 1e-6) {
            devicePixels_ = scale;
            refresh_ = true;
        }
    }
    sharp_ = false;
    if (!open_) return;
    const stage::Rect all{0, 0, stage().width(), stage().height()};
    canvas.fill(stage::Path::rect(all), backdrop);
    const stage::Rect area = region();
    canvas.save();
    canvas.clip(area);
    const int width = pixelWidthFor(zoom());
    const stage::Point o = pageOrigin();
    const double d = deviceScale();
    const stage::Rect page{o.x, o.y, o.x + width / d, o.y + heightFor(page_, width) / d};
    if (const stage::Image* image = shownDrawing()) {
        canvas.image(*image, page);
        sharp_ = true;
    } else if (!pageFailed()) {
        // The notice, a child, says so in the page's place when it failed; else three
        // quiet dots on paper: the page is on its way.
        canvas.fill(stage::Path::rect(page), paper);
        const stage::Point c{area.centre().x, area.y0 + area.height() / 2};
        for (int i = -1; i <= 1; ++i) {
            const stage::Rect dot{c.x + i * 24 - 6, c.y - 6, c.x + i * 24 + 6, c.y + 6};
            canvas.fill(stage::Path::roundedRect(dot, 6), stage::Color{178, 186, 209, 200});
        }
    }
    canvas.restore();
}

void registerReadingView(stage::Library& library) {
    stage::Library* lib = &library;
    library.addNodeClass(ReadingView::nodeClass,
                         [lib](stage::Stage& st, std::shared_ptr<const stage::ClipDef> def) {
                             return std::make_unique<ReadingView>(st, std::move(def), *lib);
                         });
}

}  // namespace viewer
