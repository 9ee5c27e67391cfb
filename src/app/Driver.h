#pragma once
// `lesson --headless --script FILE`: the real lesson without a window, driven one
// command a line. See the README for the commands and the dump format.

#include <iosfwd>

#include "app/Options.h"

namespace app {

// Returns the process's exit status: 0 when the script ran to its end or the
// lesson quit, 2 on a bad command or path, 1 when the lesson could not start.
int runHeadless(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace app
