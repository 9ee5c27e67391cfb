// The viewer's start and its operations: the page list, page steps with their
// entrance effect, zoom in fixed steps, drag within limits, and reset.

#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>

#include "stage/Lookup.h"
#include "text/TextBlock.h"
#include "viewer/ImageHolder.h"
#include "viewer/ReadingView.h"
#include "viewer/ViewerRoot.h"

namespace viewer {

namespace {

// The built-in page list, stored as the viewer was given it.
constexpr const char* pageList =
    "<photos><image title=' ص 179'>1.svg</image><image title='ص 180'>2.svg</image>"
    "<image title=' ص 181'>3.svg</image><image title='ص 182'>4.svg</image><image title='ص 183'>5.svg</image>"
    "<image title='ص 184'>6.svg</image><image title='ص 185'>7.svg</image><image title='ص 186'>8.svg</image>"
    "<image title='ص 187'>9.svg</image></photos>";

#if defined(QUARNEL_REPEATED_PAGES)
// The bench's build: the same pages named over and over, for what a long list costs.
std::string builtInPageList() {
    std::string list = "<photos>";
    for (int i = 0; i < QUARNEL_REPEATED_PAGES; ++i)
        list +=
            "<image title='ص " + std::to_string(179 + i) + "'>" + std::to_string(i % 9 + 1) + ".svg</image>";
    return list + "</photos>";
}
#else
std::string builtInPageList() { return pageList; }
#endif

constexpr const char* pageFolder = "tessaly/";
constexpr double startScale = 2.8, startX = 400, startY = 250;
constexpr double zoomStep = 0.5, zoomInBelow = 5.5, zoomOutAbove = 1.5;
constexpr double minX = 100, maxX = 700, minY = 100, maxY = 600;
// One arrow key moves the page this far, in the viewer's units.
constexpr double keyStep = 50;
// Pages are drawn for the largest zoom on a 4K screen: 170 units x 5.8 x 0.5 x 2.8125.
constexpr int pagePixelHeight = 1400;
// What of the viewer shows the page, in its own coordinates.
constexpr stage::Rect pageArea{0, 0, 800, 500};

std::string describeItems(const std::vector<Item>& items) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out << (i ? ", " : "") << "{label: \"" << items[i].label << "\", source: \"" << items[i].source
            << "\", imgID: " << items[i].imgID << "}";
    out << "]";
    return out.str();
}

// The lesson calls these handlers across the module's boundary: what one throws is
// told and stops here, and the viewer stays as it was.
template <class F>
auto guarded(stage::Stage& stage, const char* what, F f) {
    return [&stage, what, f = std::move(f)](auto&&... args) {
        using R = decltype(f(std::forward<decltype(args)>(args)...));
        try {
            return f(std::forward<decltype(args)>(args)...);
        } catch (const std::exception& e) {
            stage.reportOnce(std::string("viewer: ") + what + " failed: " + e.what());
        } catch (...) {
            stage.reportOnce(std::string("viewer: ") + what + " failed");
        }
        if constexpr (!std::is_void_v<R>) return R{};
    };
}

// The viewer's state and controls, found once by the start.
class Viewer {
public:
    explicit Viewer(ViewerRoot& root) : root_(root), fields_(root.fields()) {}

    void start();

private:
    double& currentImageID() { return std::get<double>(fields_["currentImageID"]); }

    void parseImageXML(const pugi::xml_document& list);
    void showItem(int n);
    // The two halves of showing an item: its page's load, and its title, tile and reading view.
    void loadPage(int n);
    void showRest(int n);
    void nextSlide();
    void prevSlide();
    void tileClickHandler(const Item& item);
    void doTransition();
    void zoomIn();
    void zoomOut();
    void resetView();
    void dragStart();
    void dragEnd();
    void keepWithinLimits();
    void bindKeys();
    void bindReadingKeys();
    // Gestures zoom through zoomIn and zoomOut, keeping the page's point under `at` in place.
    void zoomAbout(stage::Point at, bool larger);
    void wheelTurned(stage::Point at, int notches);
    void pinchStep(stage::Point at, bool larger);
    void doubleTap(stage::Point at);

    ViewerRoot& root_;
    std::map<std::string, stage::Field>& fields_;
    ImageHolder* holder_ = nullptr;
    ImageTiles* tiles_ = nullptr;
    text::TextBlock* title_ = nullptr;
    ReadingView* reader_ = nullptr;
};

void Viewer::start() {
    fields_["transitionOn"] = true;
    fields_["transitionType"] = std::string("Fade");
    fields_["hardcodedXML"] = builtInPageList();

    holder_ = stage::lookup<ImageHolder>(root_, "imageHolder");
    tiles_ = stage::lookup<ImageTiles>(root_, "imageTiles");
    title_ = stage::lookup<text::TextBlock>(root_, "title_txt");
    reader_ = stage::lookup<ReadingView>(root_, "reader");
    if (reader_) reader_->setItems(&root_.imageDP);
    if (holder_) {
        holder_->setScale(startScale, startScale);
        holder_->setY(startY);
        holder_->setX(startX);
        holder_->setView(pageArea);
    }

    fields_["currentImageID"] = 0.0;
    root_.imageDP.clear();
    fields_["imageDP"] = describeItems(root_.imageDP);

    const auto parsed = root_.imageList.load_string(std::get<std::string>(fields_["hardcodedXML"]).c_str());
    if (!parsed)
        root_.stage().reportError(std::string("viewer: the page list does not parse: ") +
                                  parsed.description());
    std::ostringstream raw;
    root_.imageList.save(raw, "", pugi::format_raw | pugi::format_no_declaration);
    fields_["imageList"] = raw.str();
    parseImageXML(root_.imageList);

    // Bound in this order; the holder's press and drag end are the holder's own events.
    auto& st = root_.stage();
    if (tiles_)
        tiles_->onTileClick(
            guarded(st, "tileClickHandler", [this](const Item& item) { tileClickHandler(item); }));
    onClick(root_, "next_btn", "nextSlide", guarded(st, "nextSlide", [this] { nextSlide(); }));
    onClick(root_, "prev_btn", "prevSlide", guarded(st, "prevSlide", [this] { prevSlide(); }));
    onClick(root_, "zoomin", "zoomIn", guarded(st, "zoomIn", [this] { zoomIn(); }));
    if (holder_) {
        holder_->onPress(guarded(st, "dragStart", [this] { dragStart(); }));
        holder_->onDragEnd(guarded(st, "dragEnd", [this] { dragEnd(); }));
        holder_->onWheel(
            guarded(st, "zoom", [this](stage::Point at, int notches) { wheelTurned(at, notches); }));
        holder_->onPinchStep(
            guarded(st, "zoom", [this](stage::Point at, bool larger) { pinchStep(at, larger); }));
        holder_->onDoubleTap(guarded(st, "zoom", [this](stage::Point at) { doubleTap(at); }));
    }
    onClick(root_, "zoomout2", "zoomOut", guarded(st, "zoomOut", [this] { zoomOut(); }));
    if (auto* reset = stage::lookup<stage::Button>(root_, "normals"))
        reset->bind(stage::ButtonEvent::Press, "resetView",
                    guarded(st, "resetView", [this] { resetView(); }));
    // The reading view, beside the viewer's own controls: it shows the page the viewer shows.
    if (reader_)
        onClick(root_, "read_btn", "openReading",
                guarded(st, "openReading", [this] { reader_->open(int(currentImageID())); }));
    bindKeys();
    bindReadingKeys();
}

void Viewer::bindKeys() {
    using stage::KeyId;
    auto& keys = root_.stage().focus();
    keys.bindClick(root_, KeyId::Plus, "zoomin");
    keys.bindClick(root_, KeyId::Minus, "zoomout2");
    keys.bindClick(root_, KeyId::Digit0, "normals");
    keys.bindClick(root_, KeyId::PageDown, "next_btn");
    keys.bindClick(root_, KeyId::PageUp, "prev_btn");
    // The arrows drag the page one step, so the limits apply as at any release.
    const auto step = [this](double dx, double dy) {
        return guarded(root_.stage(), "drag", [this, dx, dy] {
            if (!holder_ || !holder_->parent()) return false;
            const stage::Affine m = holder_->parent()->globalMatrix();
            return root_.stage().focus().drag(*holder_, {m.a * dx + m.c * dy, m.b * dx + m.d * dy});
        });
    };
    keys.bindKey(root_, KeyId::Left, "pageLeft", step(-keyStep, 0));
    keys.bindKey(root_, KeyId::Right, "pageRight", step(keyStep, 0));
    keys.bindKey(root_, KeyId::Up, "pageUp", step(0, -keyStep));
    keys.bindKey(root_, KeyId::Down, "pageDown", step(0, keyStep));
}

void Viewer::bindReadingKeys() {
    if (!reader_) return;
    using stage::KeyId;
    auto& keys = root_.stage().focus();
    // Bound after the viewer's own keys, so they are tried first; each acts only while the view is open.
    const auto whileOpen = [this](std::function<void(ReadingView&)> act) {
        return guarded(root_.stage(), "reading", [this, act = std::move(act)] {
            if (!reader_->isOpen()) return false;
            act(*reader_);
            return true;
        });
    };
    const double screen = root_.stage().height() - ReadingView::barHeight - ReadingView::keyStep;
    keys.bindKey(root_, KeyId::Escape, "closeReading", whileOpen([](ReadingView& r) { r.close(); }));
    keys.bindKey(root_, KeyId::Up, "readUp",
                 whileOpen([](ReadingView& r) { r.scrollBy(0, -ReadingView::keyStep); }));
    keys.bindKey(root_, KeyId::Down, "readDown",
                 whileOpen([](ReadingView& r) { r.scrollBy(0, ReadingView::keyStep); }));
    keys.bindKey(root_, KeyId::PageUp, "readPageUp",
                 whileOpen([screen](ReadingView& r) { r.scrollBy(0, -screen); }));
    keys.bindKey(root_, KeyId::PageDown, "readPageDown",
                 whileOpen([screen](ReadingView& r) { r.scrollBy(0, screen); }));
    // Arabic pages turn leftwards: Left is the next page.
    keys.bindKey(root_, KeyId::Left, "readNext", whileOpen([](ReadingView& r) { r.step(+1); }));
    keys.bindKey(root_, KeyId::Right, "readPrev", whileOpen([](ReadingView& r) { r.step(-1); }));
    keys.bindKey(root_, KeyId::Plus, "readZoomIn", whileOpen([](ReadingView& r) { r.zoomBy(+1); }));
    keys.bindKey(root_, KeyId::Minus, "readZoomOut", whileOpen([](ReadingView& r) { r.zoomBy(-1); }));
    keys.bindKey(root_, KeyId::Digit0, "readFit", whileOpen([](ReadingView& r) { r.zoomBy(-9); }));
}

void Viewer::parseImageXML(const pugi::xml_document& list) {
    root_.imageDP =
        readPageList(list, pageFolder, [this](const std::string& m) { root_.stage().reportError(m); });
    fields_["imageDP"] = describeItems(root_.imageDP);
    // The page before the thumbnails: the workers take loads in the order they come, and
    // the page is what the pupil waits for.
    const int n = int(currentImageID());
    loadPage(n);
    if (tiles_) tiles_->setItems(root_.imageDP);
    showRest(n);
}

void Viewer::loadPage(int n) {
    if (n < 0 || n >= int(root_.imageDP.size())) return;
    const Item& item = root_.imageDP[std::size_t(n)];
    if (!holder_ || !holder_->imageLoader()) return;
    holder_->aboutToRead(item.source);
    holder_->imageLoader()->load({item.source, 0, pagePixelHeight});
}

void Viewer::showItem(int n) {
    // The page first, its title second.
    loadPage(n);
    showRest(n);
}

void Viewer::showRest(int n) {
    if (n < 0 || n >= int(root_.imageDP.size())) return;
    const Item& item = root_.imageDP[std::size_t(n)];
    if (title_) title_->setText(item.label);
    if (tiles_) tiles_->setCurrent(n);
    if (reader_) reader_->viewerPage(n, holder_ ? holder_->imageLoader() : nullptr);
}

void Viewer::nextSlide() {
    currentImageID() += 1;
    if (currentImageID() >= double(root_.imageDP.size())) currentImageID() = 0;
    if (std::get<bool>(fields_["transitionOn"])) doTransition();
    showItem(int(currentImageID()));
}

void Viewer::prevSlide() {
    currentImageID() -= 1;
    if (currentImageID() < 0) currentImageID() = double(root_.imageDP.size()) - 1;
    if (std::get<bool>(fields_["transitionOn"])) doTransition();
    showItem(int(currentImageID()));
}

void Viewer::tileClickHandler(const Item& item) {
    currentImageID() = item.imgID;
    if (tiles_) tiles_->setItems(root_.imageDP);
    showItem(int(currentImageID()));
}

void Viewer::doTransition() {
    const auto* type = std::get_if<std::string>(&fields_["transitionType"]);
    const std::string name = type ? *type : std::string();
    std::optional<Effect> effect = effectNamed(name);
    if (!effect && name == randomName) {
        stage::Random* random = root_.stage().services().random;
        effect = randomEffect(random ? random->uniform() : 0.5);
    }
    if (!effect) {
        if (auto* log = root_.stage().services().log) log->line("error - transitionType not recognized");
        return;
    }
    if (holder_) holder_->startEffect(*effect);
}

void Viewer::zoomIn() {
    if (!holder_) return;
    const auto& t = holder_->transform();
    if (t.scaleY < zoomInBelow) holder_->setScale(t.scaleX + zoomStep, t.scaleY + zoomStep);
}

void Viewer::zoomOut() {
    if (!holder_) return;
    const auto& t = holder_->transform();
    if (t.scaleY > zoomOutAbove) holder_->setScale(t.scaleX - zoomStep, t.scaleY - zoomStep);
}

void Viewer::resetView() {
    if (!holder_) return;
    holder_->setScale(startScale, startScale);
    holder_->setY(startY);
    holder_->setX(startX);
}

void Viewer::dragStart() {
    holder_->beginDrag();
    keepWithinLimits();
}

void Viewer::dragEnd() {
    holder_->endDrag();
    keepWithinLimits();
}

void Viewer::keepWithinLimits() {
    const auto& t = holder_->transform();
    if (t.x > maxX) holder_->setX(maxX);
    if (t.x < minX) holder_->setX(minX);
    if (t.y > maxY) holder_->setY(maxY);
    if (t.y < minY) holder_->setY(minY);
}

void Viewer::zoomAbout(stage::Point at, bool larger) {
    const stage::Transform before = holder_->transform();
    larger ? zoomIn() : zoomOut();
    const auto& after = holder_->transform();
    if (after.scaleX == before.scaleX) return;  // at an end
    // Only the origin moves: the scale stays one of the levels.
    const double k = after.scaleX / before.scaleX;
    holder_->setPosition(at.x - (at.x - before.x) * k, at.y - (at.y - before.y) * k);
}

void Viewer::wheelTurned(stage::Point at, int notches) {
    for (int i = 0; i < std::abs(notches); ++i) zoomAbout(at, notches > 0);
    // Turned while a drag is under way, the limits wait for its release.
    if (!holder_->dragging()) keepWithinLimits();
}

// The limits wait for the pinch's end, which comes through dragEnd.
void Viewer::pinchStep(stage::Point at, bool larger) { zoomAbout(at, larger); }

void Viewer::doubleTap(stage::Point at) {
    if (holder_->transform().scaleY < zoomInBelow) {
        zoomAbout(at, true);
        keepWithinLimits();
    } else {
        resetView();
    }
}

}  // namespace

void registerViewerBehaviour(stage::Library& library) {
    registerReadingView(library);
    library.setAction(rootClass, 1, [](stage::Clip& clip) {
        auto* root = dynamic_cast<ViewerRoot*>(&clip);
        if (!root) return;
        // The operations live as long as the root; the handlers that call them go with its children.
        auto viewer = std::make_shared<Viewer>(*root);
        root->keep(viewer);
        viewer->start();
        root->stop();
    });
}

}  // namespace viewer
