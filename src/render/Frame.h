#pragma once
// How the design space sits in a window of any size: scaled to fit, centred, with
// quiet bars where the proportions differ. Pure geometry and canvas calls, so any
// canvas (the pixels, an SVG file, a test's recording) gets the same frame.

#include "stage/Canvas.h"
#include "stage/Stage.h"

namespace render {

struct Fit {
    double scale = 1, offsetX = 0, offsetY = 0;  // design space to pixels
    int width = 0, height = 0;                   // pixels

    static Fit of(double designWidth, double designHeight, int pixelWidth, int pixelHeight);
    stage::Point toDesign(double px, double py) const {
        return {(px - offsetX) / scale, (py - offsetY) / scale};
    }
};

// The colour of the bars beside a letterboxed lesson.
constexpr stage::Color letterbox{41, 43, 56, 255};

// Bars, then the stage scaled and clipped to the design space.
void drawFrame(stage::Canvas& canvas, const stage::Stage& stage, const Fit& fit);

}  // namespace render
