// The layer's core command groups, registered in the order pages and access rules expect.
#include "app_state.hpp"

namespace desktop::detail {

void register_core_commands(AppState& state) {
    for (const char* group :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
        state.commands.add(group);
    }
    // Channels carry no data in this layer: nothing is ever queued for a page to fetch.
    state.commands.set_internal([](const Invocation&) -> CommandResult {
        return std::unexpected(std::string("no channel data is pending"));
    });
}

}  // namespace desktop::detail
