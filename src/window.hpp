#pragma once

#include <expected>

#include "desktop/app.hpp"
#include "provision.hpp"

namespace shell {

/// The setup hook: finds the service (or provisions it through `provisioning`) and opens the
/// one window.
std::expected<void, desktop::Error> setup_shell(desktop::AppHandle& app,
                                                const ProvisionSeams& provisioning);

}  // namespace shell
