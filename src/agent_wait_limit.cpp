#include "provision.hpp"

// The product waits 20 s; the end-to-end build makes a copy of the shell that waits less, so
// that a case which only needs the wait to run out does not spend 20 s on it.
#ifndef POSMEL_AGENT_WAIT_SECONDS
#define POSMEL_AGENT_WAIT_SECONDS 20
#endif

namespace shell {

const std::chrono::seconds agent_wait_limit{POSMEL_AGENT_WAIT_SECONDS};

}  // namespace shell
