#pragma once

#include <optional>

#include "control.hpp"

namespace shell {

/// Prepares, registers and starts the resident service, then waits for it.
std::optional<ControlInfo> provision_agent();

}  // namespace shell
