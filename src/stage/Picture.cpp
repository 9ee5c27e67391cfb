#include "stage/Picture.h"

namespace stage {

Picture::Picture(Stage& stage, std::shared_ptr<const PictureDef> def)
    : DisplayObject(stage, def->art.empty() ? "shape" : def->art), def_(std::move(def)) {}

void Picture::paint(Canvas& canvas) const {
    const PictureDef& d = *def_;
    if (!d.art.empty()) {
        canvas.picture(d.art, d.box);
        return;
    }
    const Path path = d.radius > 0 ? Path::roundedRect(d.box, d.radius) : Path::rect(d.box);
    if (d.fill) canvas.fill(path, *d.fill);
    if (d.stroke && d.strokeWidth > 0) canvas.stroke(path, *d.stroke, d.strokeWidth);
}

std::unique_ptr<DisplayObject> PictureSymbol::instantiate(Stage& stage) const {
    return std::make_unique<Picture>(stage, def_);
}

}  // namespace stage
