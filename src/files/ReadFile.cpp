/*
 * Checks and reads files, handing back each failure as a Result error whose text names the file.
 * The public functions that open or read a file call checkFile first and pass its error on
 * unchanged. Those that return text then share one capped reading loop, while openFile hands its
 * stream to the caller.
 */
#include "files/ReadFile.h"

#include <fstream>

namespace files {

namespace {

// An empty `what` leaves the path alone, without a leading space.
std::string named(std::string_view what, const std::filesystem::path& file) {
    return (what.empty() ? "" : std::string(what) + " ") + files::utf8(file);
}

}  // namespace

// A larger unit is used only when it divides exactly, so the figure is never rounded: 4194304
// gives "4 MiB", 1572864 gives "1536 kB" and 1500 stays "1500 bytes".
std::string sizeText(std::uintmax_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " kB";
    return std::to_string(bytes) + " bytes";
}

stage::Result<std::uintmax_t> checkFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                        std::string_view what) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before `ec`, because status may set an error code for a missing file too, and that
    // would then be reported as unreadable. Links are followed, so a link to a regular file
    // passes.
    if (status.type() == std::filesystem::file_type::not_found)
        return stage::Error{named(what, file) + " is missing"};
    if (ec) return stage::Error{named(what, file) + " cannot be read: " + ec.message()};
    if (status.type() == std::filesystem::file_type::directory)
        return stage::Error{named(what, file) + " is a directory, not a file"};
    if (status.type() != std::filesystem::file_type::regular)
        return stage::Error{named(what, file) + " is not a regular file (a pipe or a device would block)"};
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return stage::Error{named(what, file) + " cannot be read: " + ec.message()};
    if (size > maxBytes)
        return stage::Error{named(what, file) + " is larger than " + sizeText(maxBytes) + " (" +
                            std::to_string(size) + " bytes)"};
    return size;
}

namespace {

// At most `limit` bytes from `offset`, in pieces: a file may have grown since it was sized.
stage::Result<std::string> readUpTo(const std::filesystem::path& file, std::uintmax_t offset,
                                    std::uintmax_t limit, std::string_view what) {
    std::ifstream in(file, std::ios::binary);
    if (in && offset > 0) in.seekg(std::streamoff(offset));
    // Catches a failed open and a failed seek alike.
    if (!in) return stage::Error{named(what, file) + " cannot be read"};
    std::string text;
    char buf[65536];
    while (text.size() < limit) {
        // Each piece is the smaller of the buffer and what is left of the limit: 70000 bytes are
        // read as 65536 and then 4464.
        in.read(buf, std::streamsize(std::min<std::uintmax_t>(sizeof buf, limit - text.size())));
        // A short last read sets the stream's fail flag but still counts its bytes, so the count
        // decides when to stop, not the stream's state.
        if (in.gcount() <= 0) break;
        text.append(buf, std::size_t(in.gcount()));
    }
    // Only bad() means an error here; reaching the end sets the eof and fail flags in the normal
    // course.
    if (in.bad()) return stage::Error{named(what, file) + " cannot be read"};
    return text;
}

}  // namespace

stage::Result<std::ifstream> openFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                      std::string_view what) {
    if (auto size = checkFile(file, maxBytes, what); !size) return stage::Error{size.error()};
    std::ifstream in(file, std::ios::binary);
    if (!in) return stage::Error{named(what, file) + " cannot be read"};
    return in;
}

stage::Result<std::string> readPart(const std::filesystem::path& file, std::uintmax_t offset,
                                    std::size_t bytes, std::uintmax_t maxBytes, std::string_view what) {
    if (auto size = checkFile(file, maxBytes, what); !size) return stage::Error{size.error()};
    // `maxBytes` bounds the whole file and `bytes` only the part, so a small part of an oversized
    // file is still refused.
    return readUpTo(file, offset, bytes, what);
}

stage::Result<std::string> readFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                    std::string_view what) {
    if (auto size = checkFile(file, maxBytes, what); !size) return stage::Error{size.error()};
    // Asks for one byte beyond the cap so that growth shows: with a cap of 1024, a result of 1025
    // bytes is refused instead of being silently cut.
    auto text = readUpTo(file, 0, maxBytes + 1, what);
    if (text && text->size() > maxBytes)
        return stage::Error{named(what, file) + " is larger than " + sizeText(maxBytes)};
    return text;
}

}  // namespace files
