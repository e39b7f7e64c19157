#pragma once

#include <string_view>

namespace desktop {

/// Whether a desktop theme of this name is a dark one: dark variants are named "<theme>-dark"
/// or "<theme>:dark", in any case.
bool is_dark_theme_name(std::string_view name);

}  // namespace desktop
