/*
 * Draws a shared image into a fixed box and reports its pixel size; the image is dereferenced
 * unchecked, so it must not be null.
 */
#include "stage/ImageView.h"

#include "stage/Facts.h"

namespace stage {

ImageView::ImageView(Stage& stage, std::shared_ptr<const Image> image, const Rect& box)
    : DisplayObject(stage, "Image"), image_(std::move(image)), box_(box) {}

void ImageView::describe(Facts& facts) const {
    const double size[] = {double(image_->pixelWidth()), double(image_->pixelHeight())};
    facts.numbers("pixels", size);
}

}  // namespace stage
