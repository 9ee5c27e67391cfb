#pragma once
// A grid of labelled thumbnails of PNG files: one picture to judge a section by.

#include <filesystem>
#include <span>
#include <string>

namespace render {

struct SheetItem {
    std::filesystem::path png;
    std::string label;
};

// Returns an error message naming the file, or empty on success.
std::string writeContactSheet(std::span<const SheetItem> items, const std::filesystem::path& out);

}  // namespace render
