#pragma once
// The interactive front end: an SDL2 window, full screen on the display that holds the
// pointer (or the one asked for), one copy at a time.

#include "app/Options.h"

namespace app {

// Runs the lesson until it quits or the window is closed; returns the exit status.
int runWindow(const Options& options);

}  // namespace app
