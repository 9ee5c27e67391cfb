#include "app/Assets.h"

#include <SDL.h>

namespace app {

std::filesystem::path applicationDir() {
    char* base = SDL_GetBasePath();
    if (!base) return std::filesystem::current_path();
    std::filesystem::path p(base);
    SDL_free(base);
    return p;
}

std::filesystem::path assetDir() { return applicationDir() / "assets"; }

}  // namespace app
