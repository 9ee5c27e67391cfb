/*
 * Runs a script against a lesson without a window. The script is read before the lesson is built,
 * so an unreadable one ends with status 2 at once. The session is then started and sized, and the
 * lines go one by one to a single runner until one fails or the lesson quits.
 */
#include "app/Driver.h"

#include <SDL.h>

#include <iostream>

#include "app/Assets.h"
#include "app/Headless.h"
#include "app/Script.h"
#include "files/ReadFile.h"
#include "shell/Behaviours.h"

namespace app {

int runHeadless(const Options& options, std::ostream& out, std::ostream& err) {
    auto script = readScriptFile(files::utf8Path(options.script));
    if (!script) {
        err << "lesson: " << script.error() << "\n";
        return 2;
    }
    const auto assets = assetDir();
    if (!assets) {
        err << "lesson: " << assets.error() << "\n";
        return 1;
    }
    HeadlessSession headless(
        {assets.value(), options.osName.value_or(SDL_GetPlatform()), options.seed, &err});
    shell::setMuted(headless.stage(), options.mute);
    if (!headless.session.start()) return 1;
    RecordingPlatform& platform = headless.platform;
    headless.session.renderer().resize(options.width, options.height);
    // The scale is read after the resize, so the stage gets the one for the size asked for.
    headless.stage().setPixelScale(headless.session.renderer().scale());

    auto quitStatus = [&]() -> std::optional<int> {
        if (auto q = platform.quit()) {
            out << (*q == QuitPath::Host ? "quit: host" : "quit: exit") << std::endl;
            return 0;
        }
        return std::nullopt;
    };
    // The lesson may already have quit while starting; then no line is run.
    if (auto q = quitStatus()) return *q;

    ScriptRunner runner(headless);
    int lineNo = 0;
    for (const std::string& line : *script) {
        ++lineNo;
        if (auto done = runner.run(line); !done) {
            err << options.script << ":" << lineNo << ": " << done.error() << "\n";
            return 2;
        }
        // A quit ends the script with status 0, leaving the later lines unrun.
        if (auto q = quitStatus()) return *q;
    }
    return 0;
}

}  // namespace app
