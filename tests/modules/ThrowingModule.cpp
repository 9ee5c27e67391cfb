// A module that keeps the interface but throws from its creation, as one that ran out
// of memory or met a fault of its own would.

#include <stdexcept>

#include "CoreAbi.h"
#include "viewer/Quarnel.h"

extern "C" {

QUARNEL_EXPORT int quarnel_abi_version(void) { return QUARNEL_ABI_VERSION; }
QUARNEL_EXPORT const char* quarnel_core_abi(void) { return LESSON_CORE_ABI; }
QUARNEL_EXPORT void* quarnel_create_viewer(void*, const char*) {
    throw std::runtime_error("no room for the viewer");
}

}  // extern "C"
