/*
 * A node that shows a shared, constant picture definition, and the symbol that makes such nodes;
 * instances from one symbol share its definition, which must not be null.
 */
#pragma once

#include "stage/Definitions.h"
#include "stage/DisplayObject.h"

namespace stage {

class Picture : public DisplayObject {
public:
    Picture(Stage& stage, std::shared_ptr<const PictureDef> def);
    const char* kindName() const override { return "picture"; }
    const PictureDef& definition() const { return *def_; }
    // The box and the outer half of its stroke, which is drawn centred on the edge.
    std::optional<Rect> contentBounds() const override {
        // A stroke of 4 adds 2 on each side, so a box from 0 to 10 gives bounds from -2 to 12.
        const double h = def_->stroke && def_->strokeWidth > 0 ? def_->strokeWidth / 2 : 0;
        const Rect& b = def_->box;
        return Rect{b.x0 - h, b.y0 - h, b.x1 + h, b.y1 + h};
    }

protected:
    void paint(Canvas& canvas) const override;

private:
    std::shared_ptr<const PictureDef> def_;
};

class PictureSymbol : public Symbol {
public:
    explicit PictureSymbol(std::shared_ptr<const PictureDef> def) : def_(std::move(def)) {}
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override;

private:
    std::shared_ptr<const PictureDef> def_;
};

}  // namespace stage
