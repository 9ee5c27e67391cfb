#pragma once
// Where the application's own files are: the assets folder beside the executable.

#include <filesystem>

namespace app {

std::filesystem::path applicationDir();
std::filesystem::path assetDir();

}  // namespace app
