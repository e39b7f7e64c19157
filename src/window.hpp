#pragma once

#include <expected>

#include "desktop/app.hpp"

namespace shell {

/// The setup hook: finds the service (or provisions it) and opens the one window.
std::expected<void, desktop::Error> setup_shell(desktop::AppHandle& app);

/// Opens the shell's only window on `address`.
std::expected<void, desktop::Error> open_main_window(desktop::AppHandle& app,
                                                     desktop::WebviewUrl address);

}  // namespace shell
