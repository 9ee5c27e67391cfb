#pragma once
// What only the window system can tell or do, behind SDL's back: whether a window
// manager runs, bringing another process's window forward, and sending a few pixels
// of the window's surface without waiting for the server. X11 only; elsewhere these
// answer as a desktop with a window manager would, raise nothing and send nothing.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>

#include "app/WindowLoop.h"

namespace app {

// False only on a bare X server, where nothing would answer a request for full screen.
bool windowManagerRunning();
// The window's id in the window system, for another copy to find it; 0 where there is none.
std::uint64_t windowId(SDL_Window* window);
// Raises window `id` (of any process) and asks for it to be activated. False where the
// window system does not allow it or the window is gone.
bool bringForward(std::uint64_t id);

// The window's events, waited for in one poll of the X connection (and of a pipe that
// wake() writes to), SDL reading the connection only when something came or once a
// second (its own housekeeping): SDL's own wait reads it a dozen times a round, each
// a system call, though nothing came. Null where the window is not on X11.
std::unique_ptr<EventSource> x11Events(SDL_Window* window);

// Rectangles of a window's own surface sent to the X server as plain image requests
// on SDL's connection, with no reply waited for: SDL's own update of the surface waits
// for the server's answer every time (the shared image must not be drawn into while
// the server reads it), a round trip and a sleep that cost more than a small update.
// Each request carries its pixels, so the surface may be drawn into again at once.
class SurfaceSender {
public:
    // Null where the window is not on X11, or its pixels cannot be sent this way.
    static std::unique_ptr<SurfaceSender> forWindow(SDL_Window* window);
    virtual ~SurfaceSender() = default;
    // Sends `rects` (within the surface) of `surface`, the window's own. False when it
    // cannot (the surface is not laid out as the window's pixels): send it otherwise.
    virtual bool send(const SDL_Surface& surface, std::span<const SDL_Rect> rects) = 0;
};

}  // namespace app
