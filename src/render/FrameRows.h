#pragma once
// A whole frame's pixels reserved at once, whose rows go back to the system as soon as
// they have been read out for the last time: a frame drawn and written out a band of
// rows at a time (a shot) holds about one band, not the frame (32 MiB at 3840x2160).
// Where the system takes no pages back (not Linux) the rows are held to the end, as in
// any buffer.

#include <cstddef>

namespace render {

class FrameRows {
public:
    // Zeroed pixels of `height` rows of `stride` bytes; `data()` is null when they cannot be had.
    FrameRows(int height, int stride);
    ~FrameRows();
    FrameRows(const FrameRows&) = delete;
    FrameRows& operator=(const FrameRows&) = delete;

    unsigned char* data() const { return data_; }
    // Rows from 0 up to `row` are neither read nor written again: the whole pages they
    // fill are handed back (read again, they would be zero).
    void handBackBefore(int row);

private:
    unsigned char* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t handedBack_ = 0;  // bytes from the start already given back
    int stride_;
};

}  // namespace render
