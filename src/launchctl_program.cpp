/*
 * The path of the launchctl program, fixed by the build through a macro.
 */
#include "launch_agent.hpp"

namespace shell {

const char* const launchctl_program = POSMEL_LAUNCHCTL;

}  // namespace shell
