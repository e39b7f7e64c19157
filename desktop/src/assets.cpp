/*
 * Adds a leading "/" unless present: "index.html" gives "/index.html", "" gives "/".
 */
#include "desktop/context.hpp"

namespace desktop {

std::string page_key(std::string_view app_path) {
    if (app_path.starts_with('/')) return std::string(app_path);
    return "/" + std::string(app_path);
}

}  // namespace desktop
