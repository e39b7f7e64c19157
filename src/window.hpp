#pragma once

#include <expected>

#include "desktop/app.hpp"

namespace shell {

/// The setup hook: finds the service (or provisions it) and opens the one window.
std::expected<void, desktop::Error> setup_shell(desktop::AppHandle& app);

}  // namespace shell
