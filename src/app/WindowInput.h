#pragma once
// The window's events as the lesson sees them: one pointer, from the mouse or from one
// finger, and a second finger for a pinch; the drawable's pixel size, which follows
// resizes, full screen and moves to a screen of another density; and the cursor shape
// over what is under the pointer.

#include <SDL.h>

#include <functional>
#include <optional>

#include "app/SdlServices.h"
#include "render/Renderer.h"
#include "stage/Stage.h"

namespace app {

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

class WindowInput {
public:
    // The drawable's size in pixels now (larger than the window's on a high-density screen).
    using DrawableSize = std::function<PixelSize()>;
    // Called with the new pixel size before the renderer takes it, so the front end can
    // make its texture to match.
    using OnResize = std::function<void(PixelSize)>;

    // `window`, `stage` and `renderer` must outlive the input.
    WindowInput(SDL_Window* window, stage::Stage& stage, render::Renderer& renderer, DrawableSize drawable,
                OnResize onResize);

    // Measures the drawable and resizes when it changed (or always, with `force`).
    void fitDrawable(bool force = false);
    // One event from the queue; events that are not about the window, the pointer or the keys are ignored.
    void handle(const SDL_Event& e);
    // After the clock has ticked: a control that slid under a still pointer is hovered
    // now, and the cursor follows.
    void afterTick();
    // Shows the cursor the stage asks for, when it changed.
    void updateCursor();

    // True once after the window needs drawing again though nothing in the lesson changed.
    bool takeRedraw();
    PixelSize drawable() const { return drawable_; }
    stage::Cursor shownCursor() const { return shown_; }

    // The lesson's key for a key event, or nullopt for one it has no use for (and for a
    // repeat of a key that must act once).
    static std::optional<stage::KeyPress> keyOf(const SDL_KeyboardEvent& key);
    // The modifiers held after a key event, as the wheel hears them.
    static stage::Modifiers heldOf(const SDL_KeyboardEvent& key);

private:
    stage::Point toLesson(double windowX, double windowY) const;
    stage::Point fingerToLesson(float x, float y) const;
    void moveTo(stage::Point p);
    void leave();

    SDL_Window* window_;
    stage::Stage& stage_;
    render::Renderer& renderer_;
    DrawableSize drawableSize_;
    OnResize onResize_;
    PixelSize drawable_;
    bool redraw_ = true;

    // The one pointer: where it last was, whether it is over the window, and who holds it.
    enum class Holder { None, Mouse, Finger };
    Holder holder_ = Holder::None;
    SDL_FingerID finger_ = 0;
    stage::Point last_{-1, -1};
    bool inside_ = false;
    double wheelRest_ = 0;  // part of a notch turned so far
    // As the key events last said, in their order: SDL's wheel event carries no keys.
    stage::Modifiers held_ = stage::Modifiers::None;

    SystemCursor arrow_, hand_;
    stage::Cursor shown_ = stage::Cursor::Arrow;
};

}  // namespace app
