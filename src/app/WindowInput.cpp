#include "app/WindowInput.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace app {

namespace {
// Off the stage: nothing is under it.
constexpr stage::Point nowhere{-1e6, -1e6};
}  // namespace

WindowInput::WindowInput(SDL_Window* window, stage::Stage& stage, render::Renderer& renderer,
                         DrawableSize drawable, OnResize onResize)
    : window_(window),
      stage_(stage),
      renderer_(renderer),
      drawableSize_(std::move(drawable)),
      onResize_(std::move(onResize)),
      arrow_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)),
      hand_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)) {}

void WindowInput::fitDrawable(bool force) {
    const PixelSize now = drawableSize_();
    if (now.width <= 0 || now.height <= 0) return;  // minimised
    if (now == drawable_ && !force) return;
    drawable_ = now;
    if (onResize_) onResize_(now);
    renderer_.resize(now.width, now.height);
    stage_.setPixelScale(renderer_.scale());
    stage_.markDirty();
    redraw_ = true;
}

stage::Point WindowInput::toLesson(double windowX, double windowY) const {
    // Mouse positions come in window units; the drawable may have more pixels than that.
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    return renderer_.toDesign(windowX * drawable_.width / std::max(1, ww),
                              windowY * drawable_.height / std::max(1, wh));
}

stage::Point WindowInput::fingerToLesson(float x, float y) const {
    return renderer_.toDesign(double(x) * drawable_.width, double(y) * drawable_.height);
}

void WindowInput::moveTo(stage::Point p) {
    last_ = p;
    inside_ = true;
    stage_.pointerMove(p);
}

void WindowInput::leave() {
    inside_ = false;
    last_ = nowhere;
    stage_.pointerMove(nowhere);
}

void WindowInput::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                // Another screen may have another density: the window keeps its size in
                // window units while its pixels change.
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    fitDrawable();
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // Keys let go elsewhere never come back up here.
                    held_ = stage::Modifiers::None;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    redraw_ = true;
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    // A held pointer keeps its drag; a free one hovers nothing any more.
                    if (holder_ == Holder::None) leave();
                    break;
                default:
                    break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
            redraw_ = true;
            break;
        case SDL_RENDER_DEVICE_RESET:
            // The texture went with the device.
            fitDrawable(true);
            break;
        // Mouse events that the system made from touch are left out: the finger already
        // came as itself, and would otherwise click twice.
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID || holder_ == Holder::Finger) break;
            moveTo(toLesson(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
            if (holder_ != Holder::None) break;
            holder_ = Holder::Mouse;
            last_ = toLesson(e.button.x, e.button.y);
            inside_ = true;
            stage_.pointerDown(last_);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
            if (holder_ != Holder::Mouse) break;
            holder_ = Holder::None;
            last_ = toLesson(e.button.x, e.button.y);
            stage_.pointerUp(last_);
            break;
        case SDL_MOUSEWHEEL: {
            if (e.wheel.which == SDL_TOUCH_MOUSEID || !inside_) break;
            const double turned =
                e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
            // Fast wheels and touchpads send parts of notches: they add up to whole ones and the
            // rest waits for the next event; turning back starts afresh.
            if (turned * wheelRest_ < 0) wheelRest_ = 0;
            wheelRest_ += turned;
            const double whole = std::trunc(wheelRest_);
            wheelRest_ -= whole;
            if (whole != 0) stage_.wheel(last_, whole, held_);
            break;
        }
        // The first finger down is the pointer until it lifts; the stage offers a second one
        // to what the first holds (a pinch on the page) and ignores any other.
        case SDL_FINGERDOWN: {
            if (e.tfinger.touchId == SDL_MOUSE_TOUCHID || holder_ == Holder::Mouse) break;
            const stage::Point p = fingerToLesson(e.tfinger.x, e.tfinger.y);
            if (holder_ == Holder::Finger) {
                stage_.touch(e.tfinger.fingerId, stage::TouchPhase::Down, p);
                break;
            }
            holder_ = Holder::Finger;
            finger_ = e.tfinger.fingerId;
            moveTo(p);
            stage_.touch(finger_, stage::TouchPhase::Down, p);
            break;
        }
        case SDL_FINGERMOTION: {
            if (e.tfinger.touchId == SDL_MOUSE_TOUCHID || holder_ == Holder::Mouse) break;
            const stage::Point p = fingerToLesson(e.tfinger.x, e.tfinger.y);
            if (holder_ == Holder::Finger && e.tfinger.fingerId == finger_) {
                last_ = p;
                inside_ = true;
            }
            stage_.touch(e.tfinger.fingerId, stage::TouchPhase::Move, p);
            break;
        }
        case SDL_FINGERUP: {
            if (e.tfinger.touchId == SDL_MOUSE_TOUCHID || holder_ == Holder::Mouse) break;
            stage_.touch(e.tfinger.fingerId, stage::TouchPhase::Up, fingerToLesson(e.tfinger.x, e.tfinger.y));
            if (holder_ == Holder::Finger && e.tfinger.fingerId == finger_) {
                holder_ = Holder::None;
                // A lifted finger hovers nothing.
                leave();
            }
            break;
        }
        case SDL_KEYDOWN:
            held_ = heldOf(e.key);
            if (const auto key = keyOf(e.key)) stage_.keyDown(*key);
            break;
        case SDL_KEYUP:
            held_ = heldOf(e.key);
            break;
        default:
            break;
    }
}

stage::Modifiers WindowInput::heldOf(const SDL_KeyboardEvent& key) {
    // A key event carries the modifiers as they are after it: a Ctrl going down holds Ctrl.
    return (key.keysym.mod & KMOD_CTRL) != 0 ? stage::Modifiers::Ctrl : stage::Modifiers::None;
}

std::optional<stage::KeyPress> WindowInput::keyOf(const SDL_KeyboardEvent& k) {
    using stage::KeyId;
    const bool shift = (k.keysym.mod & KMOD_SHIFT) != 0;
    // A held key repeats; only moving keys may: a held Enter must not answer twice.
    const auto once = [&](KeyId key) -> std::optional<stage::KeyPress> {
        if (k.repeat) return std::nullopt;
        return stage::KeyPress{key, shift};
    };
    const auto repeating = [&](KeyId key) { return std::optional(stage::KeyPress{key, shift}); };
    switch (k.keysym.sym) {
        case SDLK_TAB:
            return repeating(KeyId::Tab);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return once(KeyId::Enter);
        case SDLK_SPACE:
            return once(KeyId::Space);
        case SDLK_LEFT:
            return repeating(KeyId::Left);
        case SDLK_RIGHT:
            return repeating(KeyId::Right);
        case SDLK_UP:
            return repeating(KeyId::Up);
        case SDLK_DOWN:
            return repeating(KeyId::Down);
        case SDLK_PAGEUP:
            return repeating(KeyId::PageUp);
        case SDLK_PAGEDOWN:
            return repeating(KeyId::PageDown);
        case SDLK_PLUS:
        case SDLK_EQUALS:  // + without Shift on most layouts
        case SDLK_KP_PLUS:
            return repeating(KeyId::Plus);
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return repeating(KeyId::Minus);
        case SDLK_0:
        case SDLK_KP_0:
            return once(KeyId::Digit0);
        case SDLK_1:
        case SDLK_KP_1:
            return once(KeyId::Digit1);
        case SDLK_2:
        case SDLK_KP_2:
            return once(KeyId::Digit2);
        case SDLK_3:
        case SDLK_KP_3:
            return once(KeyId::Digit3);
        default:
            return std::nullopt;
    }
}

void WindowInput::afterTick() {
    // Re-testing the same point moves nothing, but finds what slid under it.
    if (inside_) stage_.pointerMove(last_);
    updateCursor();
}

void WindowInput::updateCursor() {
    const stage::Cursor c = stage_.cursor();
    if (c == shown_) return;
    shown_ = c;
    // Without system cursors (no display server) there is nothing to show.
    if (SDL_Cursor* sdl = c == stage::Cursor::Hand ? hand_.get() : arrow_.get()) SDL_SetCursor(sdl);
}

bool WindowInput::takeRedraw() { return std::exchange(redraw_, false); }

}  // namespace app
