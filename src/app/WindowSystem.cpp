#include "app/WindowSystem.h"

#include <SDL_syswm.h>

#include <cstring>

#if defined(LESSON_HAVE_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace app {

namespace {

#if defined(LESSON_HAVE_X11)
bool onX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && !std::strcmp(driver, "x11");
}

struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

// The window a property of `on` names, or 0.
Window windowProperty(Display* d, Window on, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, on, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        found = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return found;
}

// A window that has gone while its property is read must not end the process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }
#endif

}  // namespace

bool windowManagerRunning() {
#if defined(LESSON_HAVE_X11)
    if (!onX11()) return true;
    Connection c;
    if (!c.display) return true;
    // A compliant manager names a window of its own on the root, which names itself back.
    auto* old = XSetErrorHandler(ignoreErrors);
    const Atom check = XInternAtom(c.display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window child = windowProperty(c.display, DefaultRootWindow(c.display), check);
    const bool running = child != 0 && windowProperty(c.display, child, check) == child;
    XSync(c.display, False);
    XSetErrorHandler(old);
    return running;
#else
    return true;
#endif
}

std::uint64_t windowId(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return std::uint64_t(info.info.x11.window);
#endif
    return 0;
}

bool bringForward(std::uint64_t id) {
#if defined(LESSON_HAVE_X11)
    // Asked before SDL has a display of its own: the lesson running is the one to find.
    if (id == 0) return false;
    Connection c;
    if (!c.display) return false;
    auto* old = XSetErrorHandler(ignoreErrors);
    const Window w = Window(id);
    XWindowAttributes attributes;
    bool ok = XGetWindowAttributes(c.display, w, &attributes) != 0;
    if (ok) {
        // A window manager decides who is in front; without one, raising is enough.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(c.display, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // asked by a pager-like tool: no focus stealing prevention
        XSendEvent(c.display, DefaultRootWindow(c.display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XRaiseWindow(c.display, w);
    }
    XSync(c.display, False);
    XSetErrorHandler(old);
    return ok;
#else
    (void)id;
    return false;
#endif
}

}  // namespace app
