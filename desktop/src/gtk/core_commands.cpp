// The layer's core command groups, registered in the order pages and access rules expect.
#include "app_state.hpp"

namespace desktop::detail {

void register_core_commands(AppState& state) {
    add_path_commands(state, state.commands.add("path"));
    add_event_commands(state.commands.add("event"), state.events,
                       [&state](const EventDelivery& d) { deliver_event(state, d); });
    add_window_commands(state, state.commands.add("window"));
    add_webview_commands(state, state.commands.add("webview"));
    add_app_commands(state, state.commands.add("app"));
    // Nothing in this layer makes resources, images or menus for pages to hold.
    for (const char* group : {"resources", "image", "menu"}) state.commands.add(group);
    // Channels carry no data in this layer: nothing is ever queued for a page to fetch.
    state.commands.set_internal([](const Invocation&) -> CommandResult {
        return std::unexpected(std::string("no channel data is pending"));
    });
}

}  // namespace desktop::detail
