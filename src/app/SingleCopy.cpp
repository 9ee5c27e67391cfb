/*
 * Holds an exclusive flock on a file to tell whether another copy runs, and uses the same file to
 * pass on a window id. The constructor settles the state: the copy that gets the lock may write
 * its id, and one that finds it taken keeps the file open only to read that id. On Windows no lock
 * is made and the calls do nothing.
 */
#include "app/SingleCopy.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// A display name as part of a file name: ":0.0" gives "_0.0".
std::string fileNamePart(const char* s) {
    // The 64-character limit keeps a long display value from making a file name the system
    // refuses.
    std::string out;
    for (const char* p = s; *p && out.size() < 64; ++p)
        out += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-') ? *p : '_';
    return out;
}

}  // namespace

#if defined(_WIN32)

SingleCopy::SingleCopy(std::filesystem::path file) : file_(std::move(file)), state_(State::NotKept) {}
SingleCopy::~SingleCopy() = default;
void SingleCopy::tellWindow(std::uint64_t) {}
std::optional<std::uint64_t> SingleCopy::holdersWindow() const { return std::nullopt; }

#else

SingleCopy::SingleCopy(std::filesystem::path file) : file_(std::move(file)) {
    // O_CLOEXEC matters to the lock: a program started from here would otherwise inherit the
    // descriptor and could hold the lock after the lesson ends.
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        problem_ = "the lock " + file_.string() + " cannot be opened (" + std::strerror(errno) + ")";
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Mine;
        // Whatever a crashed copy left in it is stale now.
        [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
        return;
    }
    if (errno == EWOULDBLOCK) {
        // The descriptor stays open here, since holdersWindow() reads through it.
        state_ = State::Taken;
        return;
    }
    problem_ = "the lock " + file_.string() + " cannot be taken (" + std::strerror(errno) + ")";
    ::close(fd_);
    fd_ = -1;
}

SingleCopy::~SingleCopy() {
    if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

void SingleCopy::tellWindow(std::uint64_t id) {
    if (state_ != State::Mine) return;
    // Should this fail, a second copy only says that the lesson runs.
    const std::string line = std::to_string(id) + "\n";
    // Emptied first, so that a shorter id leaves no digits of a longer one behind it.
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd_, line.data(), line.size(), 0);
    }
}

std::optional<std::uint64_t> SingleCopy::holdersWindow() const {
    if (fd_ < 0) return std::nullopt;
    char buf[32] = {};
    const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(buf, &end, 10);
    // The newline marks a complete id: "4194311\n" gives 4194311, while an empty file, a bare
    // "4194311" or a zero gives nullopt.
    if (end == buf || *end != '\n' || id == 0) return std::nullopt;
    return std::uint64_t(id);
}

#endif

std::filesystem::path SingleCopy::defaultFile() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) display = std::getenv("DISPLAY");
    // With DISPLAY at ":0.0" and no Wayland display the name ends in "-_0.0.lock"; with neither
    // set it has no display part.
    const std::string name =
        "example.velmarin.lesson" + (display && *display ? "-" + fileNamePart(display) : "") + ".lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / name;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
#if defined(_WIN32)
    return tmp / name;
#else
    // Shared by every user: the name says whose it is.
    return tmp / ("uid" + std::to_string(::getuid()) + "-" + name);
#endif
}

}  // namespace app
