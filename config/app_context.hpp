#pragma once

#include "desktop/context.hpp"

namespace shell_config {

/// The context the shell starts the desktop layer with; takes over the embedded-page table.
desktop::Context build_app_context(std::unique_ptr<desktop::Assets> pages);

}  // namespace shell_config
