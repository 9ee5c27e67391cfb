#pragma once
// Where the application's own files are: the assets folder beside the executable,
// found from the executable itself, never from the working folder.

#include <filesystem>

#include "stage/Result.h"

namespace app {

stage::Result<std::filesystem::path> applicationDir();
stage::Result<std::filesystem::path> assetDir();

}  // namespace app
