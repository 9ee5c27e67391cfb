#include "render/FrameRows.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace render {

FrameRows::FrameRows(int height, int stride) : stride_(stride) {
    if (height <= 0 || stride <= 0) return;
    bytes_ = std::size_t(height) * std::size_t(stride);
#if defined(__linux__)
    // A mapping of its own: its pages are made only where drawn, and each can be given
    // back alone, which a block of the heap cannot promise.
    void* p =
        mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
#else
    data_ = new (std::nothrow) unsigned char[bytes_]();
#endif
    if (!data_) bytes_ = 0;
}

FrameRows::~FrameRows() {
    if (!data_) return;
#if defined(__linux__)
    munmap(data_, bytes_);
#else
    delete[] data_;
#endif
}

void FrameRows::handBackBefore(int row) {
#if defined(__linux__)
    if (!data_ || row <= 0) return;
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::size_t end = std::size_t(row) * std::size_t(stride_);
    if (end > bytes_) end = bytes_;
    end -= end % page;
    if (end <= handedBack_) return;
    madvise(data_ + handedBack_, end - handedBack_, MADV_DONTNEED);
    handedBack_ = end;
#else
    (void)row;
    (void)handedBack_;
    (void)stride_;
#endif
}

}  // namespace render
