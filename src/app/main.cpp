// The lesson's entry point: the full-screen application, or with --headless the
// automation driver.

// SDL's own main on Windows: it links SDL_main and hands over UTF-8 arguments.
#include <SDL.h>

#include <iostream>

#include "app/Console.h"
#include "app/Driver.h"
#include "app/Gallery.h"
#include "app/Options.h"
#include "app/Window.h"
#include "files/ReadFile.h"

int main(int argc, char** argv) {
    app::useParentConsole();
    auto options = app::parseOptions(argc, argv);
    if (!options) {
        std::cerr << "lesson: " << options.error() << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << app::helpText();
        return std::cout.flush() ? 0 : 1;
    }
    if (options->version) {
        std::cout << app::versionText();
        return std::cout.flush() ? 0 : 1;
    }
    if (!options->gallery.empty())
        return app::runGallery(
            files::utf8Path(options->states.empty() ? "tools/gallery/states.txt" : options->states),
            files::utf8Path(options->gallery), std::cout, std::cerr);
    if (options->headless) return app::runHeadless(*options, std::cout, std::cerr);
    return app::runWindow(*options);
}
