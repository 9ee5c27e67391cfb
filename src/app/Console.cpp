/*
 * Reopens stdout and stderr on the parent's console, each only if it leads nowhere yet, so a
 * stream sent to a file stays there while the other one appears on the console.
 */
#include "app/Console.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#endif

namespace app {

void useParentConsole() {
#if defined(_WIN32)
    const auto redirected = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool out = redirected(STD_OUTPUT_HANDLE), err = redirected(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) std::freopen("CONOUT$", "w", stdout);
    if (!err) std::freopen("CONOUT$", "w", stderr);
#endif
}

}  // namespace app
