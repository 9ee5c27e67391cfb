#pragma once
// A node of the display tree. Owns its children; the owner's frame rules decide
// when a child exists.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Canvas.h"
#include "stage/Definitions.h"
#include "stage/Geometry.h"

namespace stage {

class Stage;

enum class Kind { Clip, Button, Text, Picture, Loader, Tiles };

class DisplayObject {
    friend class Stage;

public:
    DisplayObject(Stage& stage, std::string className);
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    virtual Kind kind() const = 0;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& className() const { return className_; }

    // Run-time changes from code. Once code has moved an instance, the layout's
    // motion no longer drives it.
    const Transform& transform() const { return transform_; }
    void setPosition(double x, double y);
    void setX(double x) { setPosition(x, transform_.y); }
    void setY(double y) { setPosition(transform_.x, y); }
    void setScale(double sx, double sy);
    void setRotation(double degrees);
    void setAlpha(double alpha);
    double alpha() const { return transform_.alpha; }

    // The layout's transform; ignored once code has taken the instance over.
    void applyLayout(const Transform& t);

    DisplayObject* parent() const { return parent_; }
    std::span<const std::unique_ptr<DisplayObject>> children() const { return children_; }
    // First child in display order whose instance name (or, when unnamed, class name) matches.
    DisplayObject* child(std::string_view name) const;
    template <class T>
    T* childAs(std::string_view name) const {
        return dynamic_cast<T*>(child(name));
    }

    Stage& stage() const { return *stage_; }
    // Expires when this instance is discarded; lets callers notice self-destruction.
    std::weak_ptr<const void> life() const { return life_; }

    Affine localMatrix() const { return transform_.matrix(); }
    Affine globalMatrix() const;
    // Own content plus children, in this node's coordinates.
    std::optional<Rect> bounds() const;
    virtual std::optional<Rect> contentBounds() const { return std::nullopt; }

    void draw(Canvas& canvas) const;

    // Index of the owner's placement this instance was made from, or -1.
    int placementIndex() const { return placementIndex_; }
    void setPlacementIndex(int i) { placementIndex_ = i; }

protected:
    virtual void paint(Canvas&) const {}
    // Runs once the instance sits in the tree with its siblings; a clip starts here.
    virtual void onAdded() {}
    // Rule of contents: an instance exists for every placement that `covers` accepts.
    // Existing ones stay (with their state); new ones are created fresh; the rest go.
    // Returns true when the set of children changed.
    bool syncPlacements(std::span<const Placement> placements,
                        const std::function<bool(const Placement&)>& covers);
    // Applies each placement's layout for `frame` to its live instance.
    void layoutPlacements(std::span<const Placement> placements, int frame);
    void removeAllChildren();

private:
    void discardChildren();

    Stage* stage_;
    std::string name_;
    std::string className_;
    Transform transform_;
    bool codeControlled_ = false;
    DisplayObject* parent_ = nullptr;
    int placementIndex_ = -1;
    std::vector<std::unique_ptr<DisplayObject>> children_;
    std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

}  // namespace stage
