#pragma once
// Why the system's loader refuses a library, in the system's words. SDL says it under
// Linux (dlerror) but under Wine its text stops where the reason should start.

#include <filesystem>
#include <string>

namespace app {

// On Windows: the loader's error for `file` (FormatMessageW over GetLastError, with the
// code), as UTF-8; empty when the file loads after all, and on every other system.
std::string loaderError(const std::filesystem::path& file);

}  // namespace app
