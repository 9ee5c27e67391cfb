#include "stage/ContentLoader.h"

#include <cmath>
#include <exception>

#include "stage/Stage.h"
#include "stage/WorkQueue.h"

namespace stage {

namespace {

std::shared_ptr<const ClipDef> loaderDef() {
    static const auto def = [] {
        auto d = std::make_shared<ClipDef>();
        d->className = "Loader";
        return d;
    }();
    return def;
}

const char* toString(ContentLoader::State s) {
    switch (s) {
        case ContentLoader::State::Empty:
            return "empty";
        case ContentLoader::State::Loading:
            return "loading";
        case ContentLoader::State::Loaded:
            return "loaded";
        case ContentLoader::State::Failed:
            return "failed";
    }
    return "empty";
}

}  // namespace

ContentLoader::ContentLoader(Stage& stage) : Container(stage, loaderDef()) {}

ContentLoader::~ContentLoader() {
    stop_.request_stop();
    // The child may run code that `loaded_` keeps in memory: it goes first.
    clearChildren();
}

void ContentLoader::describe(Facts& facts) const {
    facts.text("url", request_.url);
    facts.text("state", toString(state_));
}

void ContentLoader::unload() { unload(Freed::Here); }

void ContentLoader::unload(Freed where) {
    stop_.request_stop();
    stop_ = std::stop_source();
    ++serial_;
    clearChildren();
    WorkQueue* work = stage().services().work;
    if (where == Freed::OnAWorker && loaded_ && work && request_.kind == LoadRequest::Kind::Page) {
        work->submit(
            "letting go of " + request_.url,
            [gone = std::shared_ptr<LoadedContent>(std::move(loaded_))](const std::stop_token&) mutable {
                gone.reset();
                return WorkQueue::Delivery{};
            });
    }
    loaded_.reset();
    setState(State::Empty);
}

void ContentLoader::load(LoadRequest request) {
    unload();
    request_ = std::move(request);
    requestedOnTick_ = stage().tickCount();
    setState(State::Loading);
    Services& services = stage().services();
    if (!services.work || !services.content) {
        fail(request_.url + ": cannot be loaded: no loader in this front end");
        return;
    }
    const std::uint64_t serial = serial_;
    // The job holds no pointer into the tree: only the delivery looks at the loader,
    // and only while it is alive and still waiting for this request.
    auto alive = std::weak_ptr<const void>(life());
    ContentSource* source = services.content;
    services.work->submit(
        "loading " + request_.url,
        [source, request = request_, serial, alive,
         self = this](std::stop_token stop) -> WorkQueue::Delivery {
            auto result = std::make_shared<Result<std::unique_ptr<LoadedContent>>>(Error{});
            // A source that throws fails this load, which the loader tells as any other.
            try {
                *result = source->open(request, std::move(stop));
            } catch (const std::exception& e) {
                *result = Error{request.url + ": cannot be loaded: " + e.what()};
            } catch (...) {
                *result = Error{request.url + ": cannot be loaded"};
            }
            return [result, serial, alive, self] {
                if (alive.expired()) return;
                self->arrived(serial, std::move(*result));
            };
        },
        stop_.get_token());
}

void ContentLoader::arrived(std::uint64_t serial, Result<std::unique_ptr<LoadedContent>> result) {
    if (serial != serial_) return;
    if (!result) {
        fail(result.error());
        return;
    }
    loaded_ = std::move(result.value());
    if (const std::string notice = loaded_->notice(); !notice.empty()) stage().reportOnce(notice);
    std::unique_ptr<DisplayObject> node = loaded_->build(stage(), box_);
    if (!node) {
        loaded_.reset();
        setState(State::Failed);
        if (onComplete_) onComplete_(*this);
        return;
    }
    node->setName("content");
    setState(State::Loaded);
    const auto self = life();
    const bool taken = adopt(std::move(node)) != nullptr;
    if (self.expired()) return;
    if (!taken) {
        // Refused by a full stage, or gone as it started: nothing loaded is shown.
        loaded_.reset();
        setState(State::Failed);
    }
    if (onComplete_) onComplete_(*this);
}

void ContentLoader::fail(const std::string& message) {
    setState(State::Failed);
    if (retell_ == Retell::EachFault || !stage().toldOf(request_.url))
        stage().reportOnce(message, request_.url);
    if (onComplete_) onComplete_(*this);
}

void ContentLoader::setState(State s) {
    // Only the indicator, drawn in the box while loading, changes with the state; a
    // child coming or going tells its own area.
    if (s == state_) return;
    if (state_ == State::Loading) damageBox();
    state_ = s;
    if (state_ == State::Loading) damageBox();
}

void ContentLoader::damageBox() const {
    if (box_) stage().damage(globalMatrix().apply(*box_));
}

void ContentLoader::onTick(std::uint64_t tick) {
    Container::onTick(tick);
    if (state_ != State::Loading || !box_ || tick < requestedOnTick_ + blinkTicks) return;
    // The dots change every fourth tick, and appear on the first tick past the blink.
    const std::uint64_t waited = tick - requestedOnTick_;
    if (waited == blinkTicks || waited % 4 == 0) damageBox();
}

void ContentLoader::paint(Canvas& canvas) const {
    if (state_ != State::Loading || !box_) return;
    const std::uint64_t waited = stage().tickCount() - requestedOnTick_;
    if (waited < blinkTicks) return;
    // Three soft dots, one brighter in turn: the page is on its way.
    const Rect& b = *box_;
    const double r = std::min(b.width(), b.height()) * 0.018;
    const Point c{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
    const int lit = int((waited / 4) % 3);
    for (int i = 0; i < 3; ++i) {
        const double x = c.x + (i - 1) * r * 3.2;
        const Rect dot{x - r, c.y - r, x + r, c.y + r};
        canvas.fill(Path::roundedRect(dot, r),
                    i == lit ? Color{115, 128, 166, 230} : Color{178, 186, 209, 150});
    }
}

}  // namespace stage
