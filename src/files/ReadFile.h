#pragma once
// The one way the lesson opens a file it reads: only a regular file (a pipe or a
// device would block or never end), and never more than a cap the caller gives.
// Messages name the file; `what` says what it is to the lesson ("script", "artwork").

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "stage/Result.h"

namespace files {

// The file's size in bytes, or why it may not be read: missing, a directory, not a
// regular file, or larger than `maxBytes`.
stage::Result<std::uintmax_t> checkFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                        std::string_view what);

// The whole file, after the same checks; also refused when it grows past `maxBytes`
// while being read.
stage::Result<std::string> readFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                    std::string_view what);

// The file opened for a reader that takes it in pieces (a PNG decoder), after the same checks.
stage::Result<std::ifstream> openFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                      std::string_view what);

// `bytes` of the file from `offset` (fewer where it ends), after the same checks.
stage::Result<std::string> readPart(const std::filesystem::path& file, std::uintmax_t offset,
                                    std::size_t bytes, std::uintmax_t maxBytes, std::string_view what);

// A path from UTF-8 text (arguments, scripts), the same on every system.
inline std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text, for messages and for what takes UTF-8 (SDL, the viewer module):
// on Windows path::string() is the ANSI code page, which cannot name every folder (an
// Arabic one among them) and throws on what it cannot convert.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// "4 MiB", "512 kB": a cap as a person reads it.
std::string sizeText(std::uintmax_t bytes);

}  // namespace files
