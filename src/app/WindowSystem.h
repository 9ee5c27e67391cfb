#pragma once
// What only the window system can tell or do, behind SDL's back: whether a window
// manager runs, and bringing another process's window forward. X11 only; elsewhere
// these answer as a desktop with a window manager would, and raise nothing.

#include <SDL.h>

#include <cstdint>

namespace app {

// False only on a bare X server, where nothing would answer a request for full screen.
bool windowManagerRunning();
// The window's id in the window system, for another copy to find it; 0 where there is none.
std::uint64_t windowId(SDL_Window* window);
// Raises window `id` (of any process) and asks for it to be activated. False where the
// window system does not allow it or the window is gone.
bool bringForward(std::uint64_t id);

}  // namespace app
