#pragma once

#include <array>
#include <cstdint>

namespace shell_config {

/// The product's artwork at 32x32, RGBA rows from the top: the icon of every window.
extern const std::array<std::uint8_t, 4096> window_icon_rgba;

}  // namespace shell_config
