#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace desktop {

/// An event on its way into one page: the page's label and the message its dispatcher gets,
/// `{event, id, payload}`, where `id` is the handler the page registered.
struct EventDelivery {
    std::string page;
    nlohmann::json message;
};

/// Which page listens to which event with which of its handlers. Pages are named by the label
/// of their web view. A listener without a target hears every event of its name that is emitted
/// to all or to its own page; one with a target hears those emitted to all or to that target.
class EventBus {
  public:
    /// A page that registers the same handler again replaces the earlier registration.
    void listen(std::string page, std::string event, std::uint64_t handler,
                std::optional<std::string> target);
    void unlisten(std::string_view page, std::string_view event, std::uint64_t handler);
    /// A page that navigates away or closes takes its handlers with it.
    void forget_page(std::string_view page);

    std::vector<EventDelivery> emit(std::string_view event, const nlohmann::json& payload) const;
    std::vector<EventDelivery> emit_to(std::string_view target, std::string_view event,
                                       const nlohmann::json& payload) const;

  private:
    struct Listener {
        std::string page;
        std::string event;
        std::uint64_t handler;
        std::optional<std::string> target;
    };
    std::vector<EventDelivery> deliver(std::string_view event, const nlohmann::json& payload,
                                       const std::function<bool(const Listener&)>& reaches) const;
    std::vector<Listener> listeners_;  // in the order they were registered
};

using Deliver = std::function<void(const EventDelivery&)>;

/// The event group's commands (`listen`, `unlisten`, `emit`, `emit_to`) on `bus`; `deliver`
/// carries each resulting delivery into its page.
void add_event_commands(CommandGroup& group, EventBus& bus, Deliver deliver);

}  // namespace desktop
