#pragma once
/* The boundary of the viewer module: the one header the lesson and the module share.
   Nothing throws across it. The root it hands over is a node of the lesson's core, whose
   class layouts both sides must agree on: each side carries the core's interface stamp
   (LESSON_CORE_ABI, a hash of the core's headers made by the build), and a module built
   for another version of this header or another stamp is refused before anything of it runs. */

#if defined(_WIN32)
#define QUARNEL_EXPORT __declspec(dllexport)
#else
#define QUARNEL_EXPORT __attribute__((visibility("default")))
#endif

/* Raised whenever a function below, or the meaning of its arguments, changes. */
#define QUARNEL_ABI_VERSION 5

/* The module's file name in the application's folder, with the platform's extension. */
#if defined(_WIN32)
#define QUARNEL_MODULE_FILE "quarnel.dll"
#elif defined(__APPLE__)
#define QUARNEL_MODULE_FILE "quarnel.dylib"
#else
#define QUARNEL_MODULE_FILE "quarnel.so"
#endif
#define QUARNEL_VERSION_SYMBOL "quarnel_abi_version"
#define QUARNEL_CORE_ABI_SYMBOL "quarnel_core_abi"
#define QUARNEL_CREATE_SYMBOL "quarnel_create_viewer"

#ifdef __cplusplus
extern "C" {
#endif

/* The QUARNEL_ABI_VERSION the module was built with. */
QUARNEL_EXPORT int quarnel_abi_version(void);

/* The core's interface stamp the module was built against: a static string. */
QUARNEL_EXPORT const char* quarnel_core_abi(void);

/* Builds the viewer root on `stage` (a stage::Stage*, on its own thread), reading the
   viewer's definitions from viewer/viewer.xml under the lesson's `asset_dir`. Returns a new
   stage::DisplayObject* that the caller owns and must discard before the module is unloaded,
   or null after reporting why to the stage's diagnostics. */
QUARNEL_EXPORT void* quarnel_create_viewer(void* stage, const char* asset_dir);

typedef int (*quarnel_abi_version_fn)(void);
typedef const char* (*quarnel_core_abi_fn)(void);
typedef void* (*quarnel_create_viewer_fn)(void* stage, const char* asset_dir);

#ifdef __cplusplus
}
#endif
