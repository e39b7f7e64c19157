#pragma once

#include <string_view>

namespace desktop {

/// The content type the layer serves a page of the application's under, from its key's suffix;
/// text types say they are UTF-8. Unknown suffixes are served as plain bytes.
std::string_view mime_type(std::string_view key);

}  // namespace desktop
