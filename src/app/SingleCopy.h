#pragma once
// One lesson a user runs on a display: a lock in the user's runtime folder, held for as
// long as the lesson runs. The system lets go of it when the process ends, however it
// ends, so a crash leaves no stale lock behind; the file itself may stay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

class SingleCopy {
public:
    enum class State {
        Mine,         // this process runs the lesson
        Taken,        // another process does
        Unavailable,  // no lock could be made (`problem` says why): go on without one
        NotKept       // this system keeps none (Windows): nothing is wrong, nothing to say
    };
    explicit SingleCopy(std::filesystem::path file);
    ~SingleCopy();
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    State state() const { return state_; }
    const std::string& problem() const { return problem_; }

    // The holder leaves its window's id for a second copy to bring forward.
    void tellWindow(std::uint64_t id);
    // What the holder left; nullopt when it has not shown its window yet.
    std::optional<std::uint64_t> holdersWindow() const;

    // The lock of this user on this display: in $XDG_RUNTIME_DIR, else the temporary folder.
    static std::filesystem::path defaultFile();

private:
    std::filesystem::path file_;
    int fd_ = -1;
    State state_ = State::Unavailable;
    std::string problem_;
};

}  // namespace app
