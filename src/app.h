// Assembles the application: the runtime, the command bridge, the main
// window, the setup hook, and then runs the UI loop until the end.
#pragma once

namespace kc {

// Does not return while the application lives; the result is the exit status.
int run();

}  // namespace kc
