#pragma once
// The lesson's state as JSON, for scripts, tests and reviews.

#include <string>

#include "app/RecordingServices.h"
#include "stage/Stage.h"

namespace app {

struct DumpSources {
    const RecordingPlatform& platform;
    const RecordingSound& sound;
    const RecordingLog& log;
};

std::string dumpState(const stage::Stage& stage, const DumpSources& sources);

}  // namespace app
