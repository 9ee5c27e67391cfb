#pragma once
// Counts of the renderer's work: what the tests and the benchmarks judge it by, rather than time.

#include <cstdint>

namespace render {

// What a renderer has done, counted for the tests and the benchmarks.
struct DrawCounts {
    std::uint64_t frames = 0;          // renders that redrew something
    std::uint64_t redrawnPixels = 0;   // the area of the rectangles redrawn
    std::uint64_t shiftedPixels = 0;   // pixels of the kept frame moved as they were (a scroll)
    std::uint64_t paints = 0;          // draw calls painted
    std::uint64_t paintedPixels = 0;   // device pixels of pictures, pages and shapes painted, within the clip
    std::uint64_t covered = 0;         // draw calls left out under an opaque raster painted over them
    std::uint64_t pageCopies = 0;      // pages scaled into a copy at their shown size
    std::uint64_t pageCopiesHere = 0;  // of them, scaled by the drawing thread itself
    std::uint64_t pagesFiltered = 0;   // pages painted through a filter rather than copied
    std::uint64_t saves = 0;           // canvas states saved: a node drawn, a clip or a layer set up
};

}  // namespace render
