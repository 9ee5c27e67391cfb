/*
 * Turns premultiplied 32-bit pixels into a PNG through libpng, holding one converted row at a
 * time. The constructor opens the stream and sends the header, `write` converts and sends rows in
 * order from the top, and `finish` ends the PNG and closes the stream. `ok_` links them: it turns
 * true only once the header is out, a failed libpng call clears it, and while it is false `write`
 * and `finish` return false at once.
 */
#include "render/PngRows.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace render {

// libpng reports a failure by a long jump: each call into it is made from a function
// whose frame holds nothing that needs destroying.
struct PngRows::Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng does nothing here for a null `png`, so the constructor can return early at any stage.
    ~Png() { png_destroy_write_struct(&png, &info); }
};

namespace {

void put(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::ofstream*>(png_get_io_ptr(png));
    // `png_error` does not return: it reaches `fail`, which jumps back to the `setjmp` in
    // `header`, `row` or `end`.
    if (!out->write(reinterpret_cast<const char*>(data), std::streamsize(size))) png_error(png, "write");
}
// Given no flush function, libpng would use its own, which takes the stream pointer for a `FILE*`.
void flush(png_structp) {}
void quietly(png_structp, png_const_charp) {}
[[noreturn]] void fail(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }

bool header(png_structp png, png_infop info, int width, int height, int colourType) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 white{};
    white.gray = white.red = white.green = white.blue = 0xff;
    png_set_bKGD(png, info, &white);
    png_write_info(png, info);
    return true;
}

bool row(png_structp png, png_bytep bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, bytes);
    return true;
}

bool end(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

}  // namespace

// The row buffer takes 3 or 4 bytes a pixel, so a width of 100 gives 300 or 400; a negative width
// counts as 0 rather than wrapping to a huge size.
PngRows::PngRows(const std::filesystem::path& file, int width, int height, Alpha alpha)
    : png_(std::make_unique<Png>()),
      out_(file, std::ios::binary | std::ios::trunc),
      row_(std::size_t(width > 0 ? width : 0) * (alpha == Alpha::Opaque ? 3 : 4), '\0'),
      width_(width),
      alpha_(alpha) {
    if (!out_ || width <= 0 || height <= 0) return;
    png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quietly);
    if (!png_->png) return;
    png_->info = png_create_info_struct(png_->png);
    if (!png_->info) return;
    png_set_write_fn(png_->png, &out_, put, flush);
    ok_ = header(png_->png, png_->info, width, height,
                 alpha == Alpha::Opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
}

PngRows::~PngRows() = default;

bool PngRows::write(const unsigned char* rows, int count, int stride) {
    if (!ok_) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(row_.data());
    if (alpha_ == Alpha::Opaque) {
        // Checked before any of them goes out, so the caller can start again with alpha.
        for (int y = 0; y < count; ++y) {
            const unsigned char* src = rows + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < width_; ++x) {
                std::uint32_t p;
                std::memcpy(&p, src + std::ptrdiff_t(x) * 4, 4);
                // `ok_` stays true here: the stream has not failed, the pixels just don't suit an
                // opaque file.
                if ((p >> 24) != 0xff) return false;
            }
        }
    }
    for (int y = 0; y < count; ++y) {
        const unsigned char* src = rows + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width_; ++x) {
            std::uint32_t p;
            std::memcpy(&p, src + std::ptrdiff_t(x) * 4, 4);
            const unsigned a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (alpha_ == Alpha::Opaque) {
                unsigned char* d = bytes + std::ptrdiff_t(x) * 3;
                d[0] = static_cast<unsigned char>(r);
                d[1] = static_cast<unsigned char>(g);
                d[2] = static_cast<unsigned char>(b);
                continue;
            }
            unsigned char* d = bytes + std::ptrdiff_t(x) * 4;
            // Cairo's own rounding, so the file holds the samples it would.
            if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
            } else {
                // With alpha 128, a stored red of 64 becomes (64 * 255 + 64) / 128 = 128; a red
                // equal to its alpha becomes 255.
                d[0] = static_cast<unsigned char>((r * 255 + a / 2) / a);
                d[1] = static_cast<unsigned char>((g * 255 + a / 2) / a);
                d[2] = static_cast<unsigned char>((b * 255 + a / 2) / a);
                d[3] = static_cast<unsigned char>(a);
            }
        }
        if (!row(png_->png, bytes)) return ok_ = false;
    }
    return true;
}

bool PngRows::finish() {
    if (!ok_ || !end(png_->png, png_->info)) return ok_ = false;
    // Closing pushes out what the stream still buffers, so a late write error shows only in the
    // test after it.
    out_.close();
    return ok_ = bool(out_);
}

}  // namespace render
