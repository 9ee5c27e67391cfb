#include "app/Presenter.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/SdlServices.h"
#include "app/WindowSystem.h"

namespace app {

namespace {

// Copies rows of `r` from the frame into a buffer of the same layout.
void copyRect(const render::Renderer& frame, const render::Renderer::PixelRect& r, unsigned char* dst,
              int pitch, int dstX, int dstY) {
    const unsigned char* src = frame.pixels();
    for (int y = 0; y < r.h; ++y)
        std::memcpy(dst + std::ptrdiff_t(dstY + y) * pitch + std::ptrdiff_t(dstX) * 4,
                    src + std::ptrdiff_t(r.y + y) * frame.stride() + std::ptrdiff_t(r.x) * 4,
                    std::size_t(r.w) * 4);
}

class TexturePresenter : public Presenter {
public:
    explicit TexturePresenter(SdlRenderer renderer) : renderer_(std::move(renderer)) {}
    SDL_Point drawableSize() override {
        SDL_Point p{0, 0};
        SDL_GetRendererOutputSize(renderer_.get(), &p.x, &p.y);
        return p;
    }
    void resized() override { texture_.reset(); }
    void present(const render::Renderer& frame,
                 std::span<const render::Renderer::PixelRect> changed) override {
        if (!frame.pixels()) return;
        if (!texture_ || w_ != frame.width() || h_ != frame.height()) {
            w_ = frame.width();
            h_ = frame.height();
            texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, w_, h_));
            full_ = {{0, 0, w_, h_}};
            changed = full_;
        }
        for (const auto& r : changed) {
            const SDL_Rect rect{r.x, r.y, r.w, r.h};
            void* dst = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture_.get(), &rect, &dst, &pitch) != 0) continue;
            copyRect(frame, r, static_cast<unsigned char*>(dst), pitch, 0, 0);
            SDL_UnlockTexture(texture_.get());
        }
        SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer_.get());
    }
    const char* name() const override { return "texture"; }

private:
    SdlRenderer renderer_;
    Texture texture_;
    int w_ = 0, h_ = 0;
    std::vector<render::Renderer::PixelRect> full_;
};

// Up to this many pixels a frame are sent with their request, copied on the way,
// rather than through the shared image and a wait for the server: about as much as
// the round trip costs the lesson's own thread (the moving car of a quiet screen is
// a few thousand, a 4K frame eight million).
constexpr long long maxPixelsSentWithoutWaiting = 64LL * 1024;

class SurfacePresenter : public Presenter {
public:
    explicit SurfacePresenter(SDL_Window* window)
        : window_(window), sender_(SurfaceSender::forWindow(window)) {}
    void bind(render::Renderer& renderer) override {
        renderer_ = &renderer;
        drawableSize();
    }
    SDL_Point drawableSize() override {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s) return {0, 0};
        // The window's surface holds the kept frame itself when its pixels are laid out
        // as the renderer's are; it is made anew on a resize, and followed here.
        const bool direct = !SDL_MUSTLOCK(s) && s->format->BytesPerPixel == 4 &&
                            s->format->Rmask == 0x00ff0000 && s->format->Gmask == 0x0000ff00 &&
                            s->format->Bmask == 0x000000ff;
        if (renderer_ && direct && (s->pixels != lent_ || s->w != lentW_ || s->h != lentH_)) {
            renderer_->drawInto(static_cast<unsigned char*>(s->pixels), s->w, s->h, s->pitch);
            lent_ = s->pixels;
            lentW_ = s->w;
            lentH_ = s->h;
        }
        return {s->w, s->h};
    }
    void resized() override { stale_ = true; }
    void present(const render::Renderer& frame,
                 std::span<const render::Renderer::PixelRect> changed) override {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s || !frame.pixels() || s->format->BytesPerPixel != 4) return;
        std::vector<render::Renderer::PixelRect> all;
        if (stale_) {
            all = {{0, 0, frame.width(), frame.height()}};
            changed = all;
            stale_ = false;
        }
        rects_.clear();
        // Drawn straight into the surface: only the rectangles are sent.
        const bool drawnThere = frame.pixels() == s->pixels;
        long long pixels = 0;
        if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
        for (auto r : changed) {
            r.w = std::min(r.w, s->w - r.x);
            r.h = std::min(r.h, s->h - r.y);
            if (r.w <= 0 || r.h <= 0) continue;
            if (!drawnThere) copyRect(frame, r, static_cast<unsigned char*>(s->pixels), s->pitch, r.x, r.y);
            rects_.push_back({r.x, r.y, r.w, r.h});
            pixels += (long long)r.w * r.h;
        }
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        if (rects_.empty()) return;
        if (sender_ && pixels <= maxPixelsSentWithoutWaiting && sender_->send(*s, rects_)) return;
        SDL_UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
    }
    const char* name() const override { return "window surface"; }

private:
    SDL_Window* window_;
    std::unique_ptr<SurfaceSender> sender_;
    render::Renderer* renderer_ = nullptr;
    void* lent_ = nullptr;
    int lentW_ = 0, lentH_ = 0;
    bool stale_ = true;
    std::vector<SDL_Rect> rects_;
};

// Whether OpenGL here runs on a real GPU: asked of a hidden probe window, whose
// library is unloaded again, so a machine without one never keeps a software
// rasterizer (and its threads and memory) loaded.
bool realGpu() {
#ifdef __linux__
    // No render node, no GPU: spare the probe and its libraries altogether.
    std::error_code ec;
    bool node = false;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
        node = node || e.path().filename().string().rfind("renderD", 0) == 0;
    if (!node) return false;
#endif
    // A software rasterizer would start a thread per core for the probe alone.
    SDL_setenv("LP_NUM_THREADS", "0", 0);
    if (SDL_GL_LoadLibrary(nullptr) != 0) return false;
    bool real = false;
    if (Window probe{SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)}) {
        if (SDL_GLContext gl = SDL_GL_CreateContext(probe.get())) {
            using GetString = const unsigned char* (*)(unsigned);
            auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
            const auto* text = getString ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
            const std::string name = text ? reinterpret_cast<const char*>(text) : "";
            real = !name.empty() && name.find("llvmpipe") == std::string::npos &&
                   name.find("softpipe") == std::string::npos && name.find("Software") == std::string::npos &&
                   name.find("SwiftShader") == std::string::npos;
            SDL_GL_DeleteContext(gl);
        }
    }
    SDL_GL_UnloadLibrary();
    return real;
}

}  // namespace

std::unique_ptr<Presenter> Presenter::create(SDL_Window* window, stage::Diagnostics& diagnostics) {
    const char* forced = SDL_getenv("LESSON_PRESENT");
    const std::string path = forced ? forced : realGpu() ? "texture" : "surface";
    if (path == "texture")
        if (SdlRenderer gpu{
                SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC)})
            return std::make_unique<TexturePresenter>(std::move(gpu));
    // The window's own surface, filled by the processor: no extra copy, and only the
    // rectangles that changed are sent.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_GetWindowSurface(window)) return std::make_unique<SurfacePresenter>(window);
    SdlRenderer any(SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE));
    if (!any) {
        diagnostics.report(std::string("nothing can draw into the window (") + SDL_GetError() + ")");
        return nullptr;
    }
    return std::make_unique<TexturePresenter>(std::move(any));
}

}  // namespace app
