#pragma once
// A run-time picture (a decoded page file) drawn into a box.

#include <memory>

#include "stage/Canvas.h"
#include "stage/DisplayObject.h"

namespace stage {

class ImageView : public DisplayObject {
public:
    // `box` in the view's own coordinates; the image is stretched to it.
    ImageView(Stage& stage, std::shared_ptr<const Image> image, const Rect& box);
    const char* kindName() const override { return "picture"; }
    // The image's size in pixels.
    void describe(Facts& facts) const override;
    std::optional<Rect> contentBounds() const override { return box_; }
    const Image& image() const { return *image_; }
    // For a holder that keeps the picture past this view (a page it may show again).
    std::shared_ptr<const Image> sharedImage() const { return image_; }

protected:
    void paint(Canvas& canvas) const override { canvas.image(*image_, box_); }

private:
    std::shared_ptr<const Image> image_;
    Rect box_;
};

}  // namespace stage
