#pragma once
// A program run to its end, as the tests start the built lesson: no shell between, so
// arguments, paths and the environment reach it the same way on every system.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
    // Variables set (a value) or removed (nullopt) for the child only.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::filesystem::path workingDir;  // empty: the caller's
    // Killed after this; status is then -1 and timedOut set.
    std::chrono::seconds timeout{120};
};

struct Ran {
    int status = -1;  // the exit status, or -1 when it did not exit by itself
    bool timedOut = false;
    std::string out, err;
};

Ran run(const std::filesystem::path& program, const std::vector<std::string>& args,
        const RunOptions& options = {});

// This process's id, for names of temporary files.
long processId();

}  // namespace testsupport
