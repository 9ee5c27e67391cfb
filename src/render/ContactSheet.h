#pragma once
// A grid of labelled thumbnails of PNG files: one picture to judge a section by.

#include <filesystem>
#include <span>
#include <string>

#include "stage/Result.h"

namespace render {

struct SheetItem {
    std::filesystem::path png;
    std::string label;
};

// Fails with a message naming the file.
stage::Result<void> writeContactSheet(std::span<const SheetItem> items, const std::filesystem::path& out);

}  // namespace render
