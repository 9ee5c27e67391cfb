#pragma once
// The lesson's screens in menu order, each described once: the shell binds the root,
// the menu and the panels from this, and each section adds its own behaviours.

#include "shell/Section.h"

namespace app {

shell::Sections lessonSections();

// The section named `name`, or nullptr.
const shell::Section* sectionNamed(std::string_view name);

}  // namespace app
