#pragma once
// PNG files through C++ streams: cairo's own file calls open narrow paths, which
// miss a folder with an Arabic name on Windows.

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/ReadFile.h"
#include "render/CairoHandles.h"

namespace render {

inline cairo_status_t writePngFile(cairo_surface_t* surface, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return CAIRO_STATUS_WRITE_ERROR;
    const auto put = [](void* closure, const unsigned char* data, unsigned int length) {
        auto& o = *static_cast<std::ofstream*>(closure);
        o.write(reinterpret_cast<const char*>(data), std::streamsize(length));
        return o ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    };
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface, put, &out);
    out.close();
    return st != CAIRO_STATUS_SUCCESS ? st : (out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR);
}

// A surface in an error state when the file cannot be read.
inline Surface readPngFile(const std::filesystem::path& file, std::uintmax_t maxBytes = 256u << 20) {
    auto bytes = files::readFile(file, maxBytes, "picture");
    if (!bytes) return Surface(cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0));
    struct Reader {
        const std::string& b;
        std::size_t at = 0;
    } reader{*bytes};
    const auto get = [](void* closure, unsigned char* data, unsigned int length) {
        auto& r = *static_cast<Reader*>(closure);
        if (r.b.size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r.b.data() + r.at, length);
        r.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    return Surface(cairo_image_surface_create_from_png_stream(get, &reader));
}

}  // namespace render
