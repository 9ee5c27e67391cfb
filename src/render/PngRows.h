#pragma once
// A PNG file written a band of rows at a time, for a frame that is never held whole.
// The file is the one Cairo writes of a whole ARGB32 surface, byte for byte: RGB where
// every pixel is opaque, else RGBA with the colours unpremultiplied, a white bKGD, the
// same compression.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace render {

class PngRows {
public:
    enum class Alpha { Opaque, Kept };
    // Starts the file: its header for `width` x `height` pixels; `ok()` says whether it
    // could be written. `Alpha::Opaque` drops every pixel's alpha, which must then be 255.
    PngRows(const std::filesystem::path& file, int width, int height, Alpha alpha);
    ~PngRows();
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    bool ok() const { return ok_; }
    // The next `count` rows, premultiplied ARGB32 in native byte order, `stride` bytes
    // apart. False when the file cannot be written, or, written as opaque, when a pixel
    // is not (nothing of those rows is then written).
    bool write(const unsigned char* rows, int count, int stride);
    // Ends the file; false when it cannot be written whole.
    bool finish();

private:
    struct Png;
    std::unique_ptr<Png> png_;
    std::ofstream out_;
    std::string row_;
    int width_;
    Alpha alpha_;
    bool ok_ = false;
};

}  // namespace render
