#pragma once
// The lesson with recording services, as the automation driver, the gallery, the
// tests and the benchmarks run it: nothing leaves the process, everything asked of
// the world outside is remembered.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "app/RecordingServices.h"
#include "app/Session.h"

namespace app {

struct HeadlessOptions {
    std::filesystem::path assetDir;
    std::string osName = "Linux";
    std::uint64_t seed = 1;
    std::ostream* echo = nullptr;  // where diagnostics are printed as well, if anywhere
    // Where the viewer module and the page files are; empty: beside the executable.
    std::filesystem::path applicationDir = {};
};

class HeadlessSession {
public:
    explicit HeadlessSession(const HeadlessOptions& options);

    stage::Stage& stage() { return session.stage(); }

    RecordingSound sound;
    RecordingPlatform platform;
    RecordingLog log;
    SeededRandom random;
    RecordingDiagnostics diagnostics;
    Session session;  // last: it uses the services above
};

}  // namespace app
