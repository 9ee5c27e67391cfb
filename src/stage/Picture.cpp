/*
 * Paints a definition as its named art when it has one, and otherwise as a filled and stroked
 * shape.
 */
#include "stage/Picture.h"

namespace stage {

// The base is initialised before def_, so def is still whole when its art is read.
Picture::Picture(Stage& stage, std::shared_ptr<const PictureDef> def)
    : DisplayObject(stage, def->art.empty() ? "shape" : def->art), def_(std::move(def)) {}

void Picture::paint(Canvas& canvas) const {
    const PictureDef& d = *def_;
    if (!d.art.empty()) {
        canvas.picture(d.art, d.box);
        return;
    }
    canvas.shape(d.box, d.radius, d.fill, d.stroke, d.strokeWidth);
}

std::unique_ptr<DisplayObject> PictureSymbol::instantiate(Stage& stage) const {
    return std::make_unique<Picture>(stage, def_);
}

}  // namespace stage
