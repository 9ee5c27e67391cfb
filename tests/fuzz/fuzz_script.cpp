// The driver's script reader and runner on any bytes, on one headless lesson. Lines
// that write files (shot, dump) or tick for long are left out: they are not the reader.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "app/Headless.h"
#include "app/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static app::HeadlessSession* headless = [] {
        auto* h = new app::HeadlessSession({LESSON_SOURCE_DIR "/assets"});
        h->session.setApplicationDir(LESSON_APPLICATION_DIR);
        (void)h->session.start();
        return h;
    }();
    auto lines = app::splitScript(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    if (!lines) return 0;
    app::ScriptRunner runner(*headless);
    for (const auto& line : *lines) {
        std::istringstream in(line);
        std::string cmd, arg;
        in >> cmd >> arg;
        if (cmd == "shot" || cmd == "dump" || cmd == "settle") continue;
        if (cmd == "tick" && arg.size() > 2) continue;
        if (!runner.run(line)) break;
        if (runner.quit()) break;
    }
    // Quitting is one-way; a fresh lesson for the next input.
    if (runner.quit()) {
        delete headless;
        headless = new app::HeadlessSession({LESSON_SOURCE_DIR "/assets"});
        headless->session.setApplicationDir(LESSON_APPLICATION_DIR);
        (void)headless->session.start();
    }
    return 0;
}
