#pragma once

#include "stage/Definitions.h"
#include "stage/DisplayObject.h"

namespace stage {

class Picture : public DisplayObject {
public:
    Picture(Stage& stage, std::shared_ptr<const PictureDef> def);
    const char* kindName() const override { return "picture"; }
    const PictureDef& definition() const { return *def_; }
    std::optional<Rect> contentBounds() const override { return def_->box; }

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
