#pragma once
// The interactive front end: an SDL2 window, full screen at the desktop's size.

#include "app/Options.h"

namespace app {

// Runs the lesson until it quits or the window is closed; returns the exit status.
int runWindow(const Options& options);

}  // namespace app
