/*
 * Wires the recording services into one headless session; the sound's tick source captures this,
 * because the session is constructed last, after the sound.
 */
#include "app/Headless.h"

namespace app {

HeadlessSession::HeadlessSession(const HeadlessOptions& options)
    : sound([this] { return session.stage().tickCount(); }),
      platform(options.osName),
      random(options.seed),
      diagnostics(options.echo),
      session(options.assetDir, stage::Services{&sound, &platform, &log, &random, &diagnostics}) {
    if (!options.applicationDir.empty()) session.setApplicationDir(options.applicationDir);
}

}  // namespace app
