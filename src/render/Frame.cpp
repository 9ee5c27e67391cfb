/*
 * One scale and two offsets tie design units to pixels. Fit::of works them out, and drawFrame uses
 * them for the bars, in pixels, and then for the stage, in design units.
 */
#include "render/Frame.h"

#include <algorithm>

namespace render {

Fit Fit::of(double designWidth, double designHeight, int pixelWidth, int pixelHeight) {
    Fit f;
    f.width = std::max(1, pixelWidth);
    f.height = std::max(1, pixelHeight);
    // The tighter side decides: 1600 x 900 in 1000 x 1000 gives 0.625, with 218.75 pixels left
    // above and below.
    f.scale = std::min(f.width / designWidth, f.height / designHeight);
    f.offsetX = (f.width - designWidth * f.scale) / 2;
    f.offsetY = (f.height - designHeight * f.scale) / 2;
    return f;
}

void drawFrame(stage::Canvas& canvas, const stage::Stage& stage, const Fit& fit) {
    const double w = stage.width() * fit.scale, h = stage.height() * fit.scale;
    const double x0 = fit.offsetX, y0 = fit.offsetY, x1 = x0 + w, y1 = y0 + h;
    // Only the bars, and only where they are redrawn: the lesson's own background covers the rest.
    for (const stage::Rect& bar :
         {stage::Rect{0, 0, double(fit.width), y0}, stage::Rect{0, y1, double(fit.width), double(fit.height)},
          stage::Rect{0, y0, x0, y1}, stage::Rect{x1, y0, double(fit.width), y1}})
        if (bar.width() > 0 && bar.height() > 0 && canvas.mayShow(bar, stage::Affine{}))
            canvas.fill(stage::Path::rect(bar), letterbox);
    canvas.save();
    canvas.transform(stage::Affine::translate(x0, y0) * stage::Affine::scale(fit.scale, fit.scale));
    // Clipped after the transform, so the rectangle is in design units; restore() undoes both.
    canvas.clip({0, 0, stage.width(), stage.height()});
    stage.draw(canvas);
    canvas.restore();
}

}  // namespace render
