#pragma once
// Getting the drawn frame onto the window, the cheapest way the machine offers:
// a texture updated by rectangles when a real GPU draws, or the window's own
// surface updated by rectangles when the only OpenGL is a software rasterizer
// (or there is none), which saves a full-screen blit every frame.

#include <SDL.h>

#include <memory>
#include <span>
#include <string>

#include "render/Renderer.h"
#include "stage/Services.h"

namespace app {

class Presenter {
public:
    virtual ~Presenter() = default;
    // Picks the path for `window` and says which, once, on `diagnostics` when asked to.
    static std::unique_ptr<Presenter> create(SDL_Window* window, stage::Diagnostics& diagnostics);

    // Lets the renderer draw straight into the window where the path allows, so that
    // no frame is kept twice. The renderer must outlive its use here.
    virtual void bind(render::Renderer&) {}
    // The drawable's size in pixels (larger than the window's on high-density screens).
    virtual SDL_Point drawableSize() = 0;
    // After a resize: the next present sends the whole frame.
    virtual void resized() = 0;
    // Sends `changed` (pixel rectangles of the renderer's frame) and shows them.
    virtual void present(const render::Renderer& frame,
                         std::span<const render::Renderer::PixelRect> changed) = 0;
    virtual const char* name() const = 0;
};

}  // namespace app
