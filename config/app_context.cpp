#include "app_context.hpp"

namespace shell_config {

desktop::Context build_app_context(std::unique_ptr<desktop::Assets> pages) {
    desktop::Context context;
    context.assets = std::move(pages);
    return context;
}

}  // namespace shell_config
