#pragma once
// The automation driver's commands, one line at a time, on a headless lesson: what
// `lesson --headless --script`, the gallery and the layout check all run. See the
// README for the commands.

#include <optional>
#include <string>
#include <string_view>

#include "app/Headless.h"

namespace app {

class ScriptRunner {
public:
    explicit ScriptRunner(HeadlessSession& headless) : headless_(headless) {}

    // Runs one line ("#" starts a comment; a blank line does nothing). Returns the
    // error that stops the script, or nullopt.
    std::optional<std::string> run(std::string_view line);
    // Whether the lesson has quit; later lines then do nothing.
    bool quit() const { return headless_.platform.quit().has_value(); }

private:
    HeadlessSession& headless_;
};

}  // namespace app
