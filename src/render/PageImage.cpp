/*
 * Turns page files into pictures the stage can show, by two routes. A page is either rasterised to
 * pixels at a wanted size, or drawn into a Cairo recording that is replayed where it is painted;
 * PNG previews are decoded straight into the same kind of raster. Both page routes go through
 * readPage, which checks the declared size before it parses, while checkPageFile looks only at the
 * two ends of a file. A raster can carry halvings of itself, for drawing it small. Recordings are
 * shared by file and width: the first asker draws, and the others wait.
 */
#include "render/PageImage.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "files/ReadFile.h"
#include "render/Bands.h"
#include "render/SvgDocument.h"
#include "stage/ImageView.h"

namespace render {

namespace {

// A length attribute of the opening tag, in user units (px, pt, mm and plain numbers).
std::optional<double> lengthAttribute(std::string_view tag, std::string_view name) {
    for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        // The name must follow white space, or "width" would be found inside "stroke-width". The
        // search then goes on from the next character.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const char quote = tag[i++];
        const std::size_t end = tag.find(quote, i);
        // A value whose quote never closes, as when the text read ends inside it, counts as no
        // size at all.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view v = tag.substr(i, end - i);
        if (name == "viewBox") {
            // "minx miny w h": the size is the last two numbers.
            double n[4];
            std::size_t k = 0;
            for (const char* p = v.data(); k < 4;) {
                while (p < v.data() + v.size() && (std::isspace(static_cast<unsigned char>(*p)) || *p == ','))
                    ++p;
                auto [q, ec] = std::from_chars(p, v.data() + v.size(), n[k]);
                if (ec != std::errc()) return std::nullopt;
                p = q;
                ++k;
            }
            // One number stands for both sides, so the larger is taken: "0 0 595 842" gives 842.
            // Fewer than four numbers give nothing.
            return std::max(n[2], n[3]);
        }
        double value = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        if (ec != std::errc()) return std::nullopt;
        // What follows the number is its unit. Absolute units become pixels at 96 to the inch, so
        // "72pt" is 96; "px", none or an unknown one leaves the number as it is.
        const std::string_view unit(p, std::size_t(v.data() + v.size() - p));
        if (unit == "pt") value *= 96.0 / 72.0;
        if (unit == "mm") value *= 96.0 / 25.4;
        if (unit == "cm") value *= 96.0 / 2.54;
        if (unit == "in") value *= 96.0;
        // A percentage says nothing without a container, so the caller goes on to the viewBox.
        if (unit == "%") return std::nullopt;
        return value;
    }
    return std::nullopt;
}

class PageContent : public stage::LoadedContent {
public:
    PageContent(std::shared_ptr<RasterImage> image, std::string notice)
        : image_(std::move(image)), notice_(std::move(notice)) {}
    std::string notice() const override { return notice_; }
    std::unique_ptr<stage::DisplayObject> build(stage::Stage& stage,
                                                const std::optional<stage::Rect>& box) override {
        // Without a box, one pixel of the raster takes one unit of the stage. With one, a raster
        // of 1000 x 500 in a box of 200 x 200 is scaled by 0.2 and sits as 200 x 100 in its
        // middle.
        const double w = image_->pixelWidth(), h = image_->pixelHeight();
        stage::Rect fit{0, 0, w, h};
        if (box) {
            // Fitted whole, centred: pages keep their proportions.
            const double s = std::min(box->width() / w, box->height() / h);
            const stage::Point c = box->centre();
            fit = {c.x - w * s / 2, c.y - h * s / 2, c.x + w * s / 2, c.y + h * s / 2};
        }
        return std::make_unique<stage::ImageView>(stage, image_, fit);
    }

private:
    std::shared_ptr<RasterImage> image_;
    std::string notice_;
};

stage::Error fault(const std::filesystem::path& file, const std::string& what) {
    return stage::Error{"page file " + files::utf8(file) + ": " + what};
}

// Half the size, each pixel the mean of four: premultiplied channels average as they are.
Surface halved(cairo_surface_t* from) {
    // An odd last column or row is dropped: 75 becomes 37. Pixels are read and written as four
    // bytes each, so the surface must be in a 32-bit format.
    const int w = cairo_image_surface_get_width(from) / 2, h = cairo_image_surface_get_height(from) / 2;
    Surface out(cairo_image_surface_create(cairo_image_surface_get_format(from), w, h));
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(out.get());
    const unsigned char* src = cairo_image_surface_get_data(from);
    unsigned char* dst = cairo_image_surface_get_data(out.get());
    const int ss = cairo_image_surface_get_stride(from), ds = cairo_image_surface_get_stride(out.get());
    // Two channels at a time in the halves of a word, each sum with room for its carries:
    // the same rounded mean per channel as one byte at a time, in a quarter of the steps.
    const auto load = [](const unsigned char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    // Each word holds two channels, 16 bits apart. Four bytes and the rounding 2 add up to 1022 at
    // most, so no sum reaches its neighbour. Channel values 1, 2, 2, 2 give (7 + 2) >> 2 = 2.
    constexpr std::uint32_t lanes = 0x00ff00ff, half = 0x00020002;
    for (int y = 0; y < h; ++y) {
        const unsigned char* a = src + std::ptrdiff_t(2 * y) * ss;
        const unsigned char* b = a + ss;
        unsigned char* o = dst + std::ptrdiff_t(y) * ds;
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const std::uint32_t p[4] = {load(a + 8 * x), load(a + 8 * x + 4), load(b + 8 * x),
                                        load(b + 8 * x + 4)};
            std::uint32_t even = half, odd = half;
            for (const std::uint32_t q : p) {
                even += q & lanes;
                odd += (q >> 8) & lanes;
            }
            // The shift pushes the low bits of the upper sum into the top of the lower one; the
            // mask clears them before the two pairs of channels are joined again.
            const std::uint32_t mean = ((even >> 2) & lanes) | (((odd >> 2) & lanes) << 8);
            std::memcpy(o + 4 * x, &mean, sizeof mean);
        }
    }
    // Cairo must be told that the pixels were written behind its back, before it draws from this
    // surface.
    cairo_surface_mark_dirty(out.get());
    return out;
}

// Halvings stop where a page is too small to read anyway.
constexpr int smallestLevel = 64;

}  // namespace

// Level 0 is the surface itself, and each further level is half the one before. With both sides
// kept at 64 or more, 1000 x 300 gets 500 x 150 and 250 x 75, and stops there as 75 / 2 is 37. A
// halving that cannot be allocated ends the chain early, and the image works with the levels it
// has.
RasterImage::RasterImage(Surface surface, Halvings halvings) {
    levels_.push_back(std::move(surface));
    // The halving reads the bytes directly, so pending drawing has to reach them first.
    cairo_surface_flush(levels_.back().get());
    while (halvings == Halvings::Made &&
           cairo_image_surface_get_width(levels_.back().get()) / 2 >= smallestLevel &&
           cairo_image_surface_get_height(levels_.back().get()) / 2 >= smallestLevel) {
        Surface half = halved(levels_.back().get());
        if (!half) break;
        levels_.push_back(std::move(half));
    }
}

cairo_surface_t* RasterImage::levelFor(int w, int h) const {
    // Searched from the smallest up, so the first level that covers both sides is the smallest
    // that does. With levels of 1000 x 300, 500 x 150 and 250 x 75, asking for 300 x 60 gives 500
    // x 150. A size larger than every level falls back to surface().
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
        if (cairo_image_surface_get_width(it->get()) >= w && cairo_image_surface_get_height(it->get()) >= h)
            return it->get();
    return surface();
}

// Only an exact match counts: the kept scaled copy first, then a level that happens to have that
// size. Null tells the caller that nothing is ready. The image goes on owning what is returned.
cairo_surface_t* RasterImage::heldAt(int w, int h) const {
    if (scaled_ && scaledW_ == w && scaledH_ == h) return scaled_.get();
    cairo_surface_t* level = levelFor(w, h);
    return cairo_image_surface_get_width(level) == w && cairo_image_surface_get_height(level) == h ? level
                                                                                                   : nullptr;
}

stage::Result<std::shared_ptr<RasterImage>> readPreview(const std::filesystem::path& file,
                                                        const PageLimits& limits) {
    // Decoded as it is read: a whole preview read first sat in the worker's heap after
    // each load, and a long session grew by it.
    auto opened = files::openFile(file, limits.maxFileBytes, "preview");
    if (!opened) return stage::Error{opened.error()};
    std::ifstream& in = *opened;
    // A PNG opens with its 8-byte signature, then the length and name of the header chunk, 4 bytes
    // each. That puts the width at byte 16 and the height at 20, both big-endian: 00 00 04 00 is
    // 1024.
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) ||
        std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return stage::Error{files::utf8(file) + ": not a PNG picture"};
    const auto be32 = [&](int at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
               std::uint32_t(head[at + 2]) << 8 | std::uint32_t(head[at + 3]);
    };
    const std::uint32_t w = be32(16), h = be32(20);
    // Checked from the header alone, before Cairo allocates pixels for whatever size the file
    // claims.
    if (w == 0 || h == 0 || w > std::uint32_t(limits.maxPixelSide) || h > std::uint32_t(limits.maxPixelSide))
        return stage::Error{files::utf8(file) + ": a picture of " + std::to_string(w) + " x " +
                            std::to_string(h) + " pixels is past the limit of " +
                            std::to_string(limits.maxPixelSide)};
    // The decoder wants the signature too, so it starts again from the first byte.
    in.seekg(0);
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto& stream = *static_cast<std::ifstream*>(closure);
        // A short read counts as a failure, so a file cut off in the middle becomes an error.
        return stream.read(reinterpret_cast<char*>(data), std::streamsize(length)) ? CAIRO_STATUS_SUCCESS
                                                                                   : CAIRO_STATUS_READ_ERROR;
    };
    Surface s(cairo_image_surface_create_from_png_stream(read, &in));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        return stage::Error{files::utf8(file) + ": " + cairo_status_to_string(cairo_surface_status(s.get()))};
    return std::make_shared<RasterImage>(std::move(s));
}

// Gives a size to judge the page by, not always its true one. Width and height must both be
// usable; otherwise the viewBox stands in as a square of its larger side, so "0 0 400 300" gives
// 400 x 400.
std::optional<stage::Point> declaredSvgSize(std::string_view head) {
    const std::size_t open = head.find("<svg");
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = head.find('>', open);
    const std::string_view tag =
        head.substr(open, close == std::string_view::npos ? head.npos : close - open);
    auto w = lengthAttribute(tag, "width"), h = lengthAttribute(tag, "height");
    if (w && h) return stage::Point{*w, *h};
    if (auto v = lengthAttribute(tag, "viewBox")) return stage::Point{*v, *v};
    return std::nullopt;
}

// Answers without parsing, from the first 4096 bytes and the last 64, so passing here does not
// promise that the page parses or draws.
stage::Result<stage::Point> checkPageFile(const std::filesystem::path& file, const PageLimits& limits) {
    auto size = files::checkFile(file, limits.maxFileBytes, "page file");
    if (!size) return stage::Error{size.error()};
    const std::uintmax_t bytes = *size;
    auto head = files::readPart(file, 0, 4096, limits.maxFileBytes, "page file");
    if (!head) return stage::Error{head.error()};
    const auto declared = declaredSvgSize(*head);
    if (!declared) return fault(file, "is not an SVG picture with a size");
    // Written as "not above zero" so that a NaN, which from_chars accepts as a number, is refused
    // as well.
    if (!(declared->x > 0 && declared->y > 0) || declared->x > limits.maxSide || declared->y > limits.maxSide)
        return fault(file, "declares an absurd size (" + std::to_string(declared->x) + " x " +
                               std::to_string(declared->y) + ")");
    // A file cut short has lost its closing tag.
    auto tail = files::readPart(file, bytes - std::min<std::uintmax_t>(bytes, 64), 64, limits.maxFileBytes,
                                "page file");
    if (!tail) return stage::Error{tail.error()};
    if (tail->find("</svg>") == std::string::npos)
        return fault(file, "is cut short: it does not end its picture");
    return *declared;
}

namespace {

// The page at `file` read, its declared size checked before any parsing, and parsed.
stage::Result<SvgDocument> readPage(const std::filesystem::path& file, const std::stop_token& stop,
                                    const PageLimits& limits) {
    auto read = files::readFile(file, limits.maxFileBytes, "page file");
    if (!read) return stage::Error{read.error()};
    const std::string& text = *read;
    const auto declared = declaredSvgSize(std::string_view(text).substr(0, 4096));
    if (!declared) return fault(file, "is not an SVG picture with a size");
    if (!(declared->x > 0 && declared->y > 0) || declared->x > limits.maxSide || declared->y > limits.maxSide)
        return fault(file, "declares an absurd size (" + std::to_string(declared->x) + " x " +
                               std::to_string(declared->y) + ")");
    // The last chance to give up before the parsing, which does not look at the stop token.
    if (stop.stop_requested()) return fault(file, "no longer wanted");
    auto svg = SvgDocument::parse(text);
    if (!svg) return fault(file, "is corrupt: " + svg.error());
    // The parsed size is checked again, since it can differ from the declared one, as when only a
    // viewBox was given.
    const double w = svg->width(), h = svg->height();
    if (!(w > 0 && h > 0)) return fault(file, "gives no size of its own");
    if (w > limits.maxSide || h > limits.maxSide) return fault(file, "declares an absurd size");
    return std::move(svg.value());
}

class RecordingContent : public stage::LoadedContent {
public:
    explicit RecordingContent(std::shared_ptr<PageRecording> page) : page_(std::move(page)) {}
    // The box is ignored: the page is placed at its pixel size from the origin, one pixel to a
    // unit.
    std::unique_ptr<stage::DisplayObject> build(stage::Stage& stage,
                                                const std::optional<stage::Rect>&) override {
        return std::make_unique<stage::ImageView>(
            stage, page_, stage::Rect{0, 0, double(page_->pixelWidth()), double(page_->pixelHeight())});
    }

private:
    std::shared_ptr<PageRecording> page_;
};

}  // namespace

stage::Result<std::shared_ptr<RasterImage>> rasterisePage(const std::filesystem::path& file, int pixelWidth,
                                                          int pixelHeight, const std::stop_token& stop,
                                                          const PageLimits& limits, Halvings halvings) {
    auto svg = readPage(file, stop, limits);
    if (!svg) return stage::Error{svg.error()};
    const double w = svg->width(), h = svg->height();

    double scale = 1;
    if (pixelWidth > 0 || pixelHeight > 0) {
        // A side given as 0 is left free: its huge factor never wins the minimum. A page of 800 x
        // 600 asked for at width 400 and height 0 becomes 400 x 300. With both 0 the page keeps
        // its own size.
        const double sx = pixelWidth > 0 ? pixelWidth / w : 1e9, sy = pixelHeight > 0 ? pixelHeight / h : 1e9;
        scale = std::min(sx, sy);
    }
    // The limit on the longer side wins over the size asked for, and each side keeps at least one
    // pixel however thin the page is.
    scale = std::min(scale, limits.maxPixelSide / std::max(w, h));
    const int pw = std::max(1, int(std::lround(w * scale))), ph = std::max(1, int(std::lround(h * scale)));
    if (stop.stop_requested()) return fault(file, "no longer wanted");

    Surface surface(writtenSurface(CAIRO_FORMAT_ARGB32, pw, ph));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fault(
            file, "needs more memory than there is for " + std::to_string(pw) + " x " + std::to_string(ph));
    Context cr(cairo_create(surface.get()));
    if (!svg->render(cr.get(), 0, 0, double(pw), double(ph)))
        return fault(file, "cannot be drawn: it asks for more drawing than any page of the lesson");
    // Drawing is over: the context goes before the surface is moved into the image, which reads
    // its pixels to make the halvings.
    cr.reset();
    cairo_surface_flush(surface.get());
    auto image = std::make_shared<RasterImage>(std::move(surface), halvings);
    image->setSourceSize({w, h});
    return image;
}

// One drawn page, shared by its recordings. All but the lock is written inside the call_once on
// `made` and only read afterwards, so those who have passed that call need no lock for the sizes
// or the error.
struct PageDrawing {
    std::once_flag made;
    std::string error;  // why the page cannot be drawn, once tried
    Surface recording;
    stage::Point size;          // the page's own
    int width = 0, height = 0;  // in pixels
    // Cairo changes a recording as it replays it: one replay at a time.
    mutable std::mutex replay;
};

PageRecording::PageRecording(std::shared_ptr<const PageDrawing> drawing) : drawing_(std::move(drawing)) {}
PageRecording::~PageRecording() = default;
int PageRecording::pixelWidth() const { return drawing_->width; }
int PageRecording::pixelHeight() const { return drawing_->height; }
stage::Point PageRecording::sourceSize() const { return drawing_->size; }

// Painted under the caller's transform, clipped to the page's own pixels. The lock belongs to the
// drawing, so replays of one page queue while different pages do not.
void PageRecording::replay(cairo_t* cr) const {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, drawing_->width, drawing_->height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, drawing_->recording.get(), 0, 0);
    {
        std::lock_guard lock(drawing_->replay);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

PageRecordings::PageRecordings() = default;
PageRecordings::~PageRecordings() = default;

stage::Result<std::unique_ptr<stage::LoadedContent>> PageRecordings::recording(
    const std::filesystem::path& file, int pixelWidth, const std::stop_token& stop,
    const PageLimits& limits) {
    if (pixelWidth < 1 || pixelWidth > limits.maxPartPageSide)
        return fault(file, "a page " + std::to_string(pixelWidth) + " pixels wide is past the limits");
    if (stop.stop_requested()) return fault(file, "no longer wanted");
    // A file changed since it was drawn is drawn again.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    const auto time = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, ec);
    // Size and time are part of the key, so an edited file gets a new entry. If they cannot be
    // had, zeros and a default time serve, and reading the file brings out the real error.
    const std::string key = file.string() + "|" + std::to_string(ec ? 0 : bytes) + "|" +
                            std::to_string(time.time_since_epoch().count()) + "|" +
                            std::to_string(pixelWidth);
    std::shared_ptr<PageDrawing> drawn;
    {
        // Held only to find or add the entry, so a slow page does not hold up the asking for
        // others. Entries whose drawing nobody holds any more are swept out here, which keeps the
        // map from growing.
        std::lock_guard lock(mutex_);
        std::erase_if(drawn_, [](const auto& e) { return e.second.expired(); });
        auto& entry = drawn_[key];
        drawn = entry.lock();
        // The map holds the drawing weakly: it lives as long as somebody who asked, or a recording
        // made from it, holds it.
        if (!drawn) entry = drawn = std::make_shared<PageDrawing>();
    }
    // The first asking draws the page; the others wait for it. A stop does not cut the
    // drawing short: the others need it whole.
    std::call_once(drawn->made, [&] {
        auto svg = readPage(file, {}, limits);
        if (!svg) {
            drawn->error = svg.error();
            return;
        }
        drawn->size = {svg->width(), svg->height()};
        const double scale = pixelWidth / svg->width();
        // The width is given and the height follows: 800 x 600 at 1200 wide is 900 high. Only now
        // can the height be held to the limit.
        const int height = std::max(1, int(std::lround(svg->height() * scale)));
        if (height > limits.maxPartPageSide) {
            drawn->error =
                fault(file, "is too tall to be drawn " + std::to_string(pixelWidth) + " pixels wide").message;
            return;
        }
        const cairo_rectangle_t extents{0, 0, double(pixelWidth), double(height)};
        Surface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
        Context cr(cairo_create(recording.get()));
        // On paper: the page is opaque, so it can be replayed straight onto the frame
        // in place of what was there.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        if (!svg->render(cr.get(), 0, 0, double(pixelWidth), double(height))) {
            drawn->error =
                fault(file, "cannot be drawn: it asks for more drawing than any page of the lesson").message;
            return;
        }
        // An error in a Cairo context stays there, so one look at the end covers all the drawing
        // before it.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            drawn->error =
                fault(file, std::string("cannot be drawn: ") + cairo_status_to_string(cairo_status(cr.get())))
                    .message;
            return;
        }
        drawn->width = pixelWidth;
        drawn->height = height;
        drawn->recording = std::move(recording);
    });
    if (!drawn->error.empty()) return stage::Error{drawn->error};
    // Someone who stopped waiting gets an error although the drawing may have succeeded; others
    // holding it are not affected.
    if (stop.stop_requested()) return fault(file, "no longer wanted");
    return std::unique_ptr<stage::LoadedContent>(
        std::make_unique<RecordingContent>(std::make_shared<PageRecording>(std::move(drawn))));
}

std::unique_ptr<stage::LoadedContent> pageContent(std::shared_ptr<RasterImage> image, std::string notice) {
    return std::make_unique<PageContent>(std::move(image), std::move(notice));
}

}  // namespace render
