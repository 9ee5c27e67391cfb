#pragma once
// A frame's pixels as bytes, and a comparison that allows one level of rounding: a
// shape drawn from its outline and later copied from a kept raster may differ by that.

#include <cstdlib>
#include <string>

#include "render/Renderer.h"

namespace testing_support {

inline std::string framePixels(const render::Renderer& r) {
    return std::string(reinterpret_cast<const char*>(r.pixels()),
                       std::size_t(r.stride()) * std::size_t(r.height()));
}

inline bool withinOneLevel(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]))) > 1)
            return false;
    return true;
}

}  // namespace testing_support
