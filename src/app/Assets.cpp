/*
 * Asks SDL for the folder of the executable and derives the assets folder from it, handing a
 * failure on unchanged. SDL's string becomes a path before it is freed.
 */
#include "app/Assets.h"

#include <SDL.h>

#include <string>

#include "files/ReadFile.h"

namespace app {

stage::Result<std::filesystem::path> applicationDir() {
    char* base = SDL_GetBasePath();
    if (!base)
        return stage::Error{std::string("the program's own folder cannot be found (") + SDL_GetError() + ")"};
    // SDL names it in UTF-8 on every system.
    std::filesystem::path p = files::utf8Path(base);
    SDL_free(base);
    return p;
}

stage::Result<std::filesystem::path> assetDir() {
    auto dir = applicationDir();
    if (!dir) return dir;
    return *dir / "assets";
}

}  // namespace app
