#include "stage/Services.h"

#include <cstdio>

namespace stage {

Diagnostics& stderrDiagnostics() {
    struct Stderr : Diagnostics {
        void report(std::string_view line) override {
            std::fprintf(stderr, "lesson: %.*s\n", int(line.size()), line.data());
        }
    };
    static Stderr instance;
    return instance;
}

}  // namespace stage
