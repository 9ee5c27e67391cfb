#pragma once
// The automation driver's commands, one line at a time, on a headless lesson: what
// `lesson --headless --script`, the gallery and the layout check all run. See the
// README for the commands.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/Headless.h"
#include "stage/Result.h"

namespace app {

// A script's lines, a byte-order mark before the first dropped. Refused, with a message
// naming the file, when it is not a readable file, holds a NUL byte, or is longer than
// any script (a few MiB, lines of a few KiB): so that /dev/zero cannot take all memory.
constexpr std::size_t maxScriptBytes = 4 << 20;
constexpr std::size_t maxScriptLineBytes = 4096;
stage::Result<std::vector<std::string>> readScriptFile(const std::filesystem::path& file);
stage::Result<std::vector<std::string>> splitScript(std::string_view text, const std::string& origin);

class ScriptRunner {
public:
    explicit ScriptRunner(HeadlessSession& headless) : headless_(headless) {}

    // Runs one line ("#" starts a comment; a blank line does nothing). Its error
    // stops the script.
    stage::Result<void> run(std::string_view line);
    // Whether the lesson has quit; later lines then do nothing.
    bool quit() const { return headless_.platform.quit().has_value(); }

private:
    HeadlessSession& headless_;
};

}  // namespace app
