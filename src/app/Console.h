#pragma once
// A GUI-subsystem program on Windows starts with no console: the driver's, the
// gallery's and --help's words would be lost when it is run from one.

namespace app {

// Joins the console of the program that started this one, unless the output is
// already going to a file or pipe. Does nothing elsewhere.
void useParentConsole();

}  // namespace app
