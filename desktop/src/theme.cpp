/*
 * Lower-cases the name byte by byte, so only ASCII letters fold, then checks for either dark
 * suffix.
 */
#include "theme.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace desktop {

bool is_dark_theme_name(std::string_view name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.ends_with("-dark") || lower.ends_with(":dark");
}

}  // namespace desktop
