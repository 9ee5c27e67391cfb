#include "app/WindowSystem.h"

#include <SDL_syswm.h>

#include <cstring>

#if defined(LESSON_HAVE_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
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
::Window windowProperty(Display* d, ::Window on, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(d, on, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        found = *reinterpret_cast<::Window*>(data);
    if (data) XFree(data);
    return found;
}

// A window that has gone while its property is read must not end the process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

int refusals = 0;
int countRefusals(Display*, XErrorEvent*) {
    ++refusals;
    return 0;
}

class XEvents : public EventSource {
public:
    explicit XEvents(Display* display) : display_(display) {
        if (pipe2(wakeup_, O_NONBLOCK | O_CLOEXEC) != 0) wakeup_[0] = wakeup_[1] = -1;
    }
    ~XEvents() override {
        for (int fd : wakeup_)
            if (fd >= 0) close(fd);
    }
    XEvents(const XEvents&) = delete;
    XEvents& operator=(const XEvents&) = delete;
    bool ok() const { return wakeup_[0] >= 0; }

    bool next(SDL_Event& e, int timeoutMs) override {
        if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
        const Uint64 now = SDL_GetTicks64();
        // Flushes what was asked of the server, and counts what it sent, read or not.
        if (timeoutMs <= 0 || XPending(display_) > 0 || now - pumped_ >= 1000) return pump(e, now);
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeup_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char drained[64];
            while (read(wakeup_[0], drained, sizeof drained) > 0) {
            }
        }
        // A signal (SDL turns SIGTERM into a quit) or the server's word: SDL reads it.
        if (ready < 0 || (ready > 0 && fds[0].revents != 0)) return pump(e, SDL_GetTicks64());
        return false;
    }
    // What the last read took in only: the round's next() read the connection already,
    // and asking again would have SDL flush and read it once more, though nothing came.
    bool queued(SDL_Event& e) override {
        return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
    }
    void wake() override {
        const char one = 1;
        (void)!write(wakeup_[1], &one, 1);
    }

private:
    bool pump(SDL_Event& e, Uint64 now) {
        pumped_ = now;
        return SDL_PollEvent(&e) != 0;
    }

    Display* display_;
    int wakeup_[2] = {-1, -1};
    Uint64 pumped_ = 0;
};

class XSurfaceSender : public SurfaceSender {
public:
    XSurfaceSender(Display* display, ::Window window, Visual* visual, int depth)
        : display_(display),
          window_(window),
          visual_(visual),
          depth_(depth),
          gc_(XCreateGC(display, window, 0, nullptr)) {}
    ~XSurfaceSender() override {
        drop();
        XFreeGC(display_, gc_);
    }
    XSurfaceSender(const XSurfaceSender&) = delete;
    XSurfaceSender& operator=(const XSurfaceSender&) = delete;

    bool send(const SDL_Surface& surface, std::span<const SDL_Rect> rects) override {
        if (refused_ || rects.empty() || !describe(surface)) return false;
        if (!tried_) {
            // Once, waited for: a server that refuses the request is never sent another,
            // where an error met later would end the process in Xlib's default handler.
            tried_ = true;
            auto* old = XSetErrorHandler(countRefusals);
            refusals = 0;
            put(rects.front());
            XSync(display_, False);
            XSetErrorHandler(old);
            if (refusals > 0) {
                refused_ = true;
                return false;
            }
            rects = rects.subspan(1);
        }
        for (const SDL_Rect& r : rects) put(r);
        XFlush(display_);
        return true;
    }

private:
    void put(const SDL_Rect& r) {
        XPutImage(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h));
    }

    // An image over the surface's own pixels, made anew when SDL makes the surface anew.
    bool describe(const SDL_Surface& s) {
        auto* pixels = static_cast<char*>(s.pixels);
        if (image_ && image_->data == pixels && image_->width == s.w && image_->height == s.h &&
            image_->bytes_per_line == s.pitch)
            return true;
        drop();
        const SDL_PixelFormat& f = *s.format;
        if (!pixels || f.BytesPerPixel != 4 || f.Rmask != visual_->red_mask ||
            f.Gmask != visual_->green_mask || f.Bmask != visual_->blue_mask)
            return false;
        image_ = XCreateImage(display_, visual_, unsigned(depth_), ZPixmap, 0, pixels, unsigned(s.w),
                              unsigned(s.h), 32, s.pitch);
        if (!image_) return false;
        // The pixels are in this machine's order; Xlib swaps them for a server of the other.
        image_->byte_order = SDL_BYTEORDER == SDL_BIG_ENDIAN ? MSBFirst : LSBFirst;
        if (image_->bits_per_pixel != 32) {
            drop();
            return false;
        }
        return true;
    }
    void drop() {
        if (!image_) return;
        image_->data = nullptr;  // SDL's pixels, not the image's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_;
    ::Window window_;
    Visual* visual_;
    int depth_;
    GC gc_;
    XImage* image_ = nullptr;
    bool tried_ = false, refused_ = false;
};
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
    const ::Window child = windowProperty(c.display, DefaultRootWindow(c.display), check);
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

std::unique_ptr<EventSource> x11Events(SDL_Window* window) {
#if defined(LESSON_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    if (!onX11()) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return nullptr;
    auto events = std::make_unique<XEvents>(info.info.x11.display);
    if (!events->ok()) return nullptr;
    return events;
#else
    (void)window;
    return nullptr;
#endif
}

std::unique_ptr<SurfaceSender> SurfaceSender::forWindow(SDL_Window* window) {
#if defined(LESSON_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    if (!onX11()) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    Display* display = info.info.x11.display;
    const ::Window w = info.info.x11.window;
    XWindowAttributes attributes;
    // Pixels as the surface holds them, red, green and blue each in a mask of its own
    // (Xvfb's default visual is DirectColor, which SDL gives an identity colour map).
    if (!display || !XGetWindowAttributes(display, w, &attributes) || !attributes.visual ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor))
        return nullptr;
    return std::make_unique<XSurfaceSender>(display, w, attributes.visual, attributes.depth);
#else
    (void)window;
    return nullptr;
#endif
}

bool bringForward(std::uint64_t id) {
#if defined(LESSON_HAVE_X11)
    // Asked before SDL has a display of its own: the lesson running is the one to find.
    if (id == 0) return false;
    Connection c;
    if (!c.display) return false;
    auto* old = XSetErrorHandler(ignoreErrors);
    const ::Window w = ::Window(id);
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
