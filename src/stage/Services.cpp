/*
 * Passes sound calls on to the output if there is one, and prints diagnostics to standard error.
 */
#include "stage/Services.h"

#include <cstdio>

namespace stage {

void SoundSwitch::play(std::string_view name) {
    if (!muted_ && out_) out_->play(name);
}

void SoundSwitch::stopAll() {
    if (out_) out_->stopAll();
}

void SoundSwitch::setMuted(bool muted) {
    if (muted && !muted_ && out_) out_->stopAll();
    muted_ = muted;
}

Diagnostics& stderrDiagnostics() {
    struct Stderr : Diagnostics {
        void report(std::string_view line) override {
            // The length is passed along because a string_view need not end in a null character.
            std::fprintf(stderr, "lesson: %.*s\n", int(line.size()), line.data());
        }
    };
    static Stderr instance;
    return instance;
}

}  // namespace stage
