#pragma once
// Finding instances by path and pointing at them, as the automation driver and
// the tests do.

#include <optional>
#include <string>
#include <string_view>

#include "stage/Result.h"
#include "stage/Stage.h"

namespace app {

// PATH is instance names from the root joined by "/"; an unnamed instance matches
// by class name; the first match in display order wins. The error says which part
// matched nothing.
stage::Result<const stage::DisplayObject*> findPath(const stage::Stage& stage, std::string_view path);

// Where a click on `node` lands: the centre of a button's hit area, or of any
// other node's bounds, in lesson coordinates.
std::optional<stage::Point> pointAt(const stage::DisplayObject& node);

// Moves the pointer over `at`, then presses and releases there.
void clickAt(stage::Stage& stage, stage::Point at);

}  // namespace app
