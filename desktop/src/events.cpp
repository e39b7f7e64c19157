/*
 * Keeps a list of which page listens to which event with which handler, and turns an emitted event
 * into one delivery per matching listener. The four page commands read their arguments with the
 * `args` helpers and return the first argument error unchanged. `listen` registers under the
 * calling web view's label. `emit` and `emit_to` build the deliveries from the bus, hand each to
 * `deliver` before the command returns, and answer null. Deliveries follow listener order, which
 * is registration order.
 */
#include "events.hpp"

#include <algorithm>

#include "args.hpp"

namespace desktop {

void EventBus::listen(std::string page, std::string event, std::uint64_t handler,
                      std::optional<std::string> target) {
    // Removing first keeps each page, event and handler triple at most once. Registering again
    // moves the listener to the end and takes the new target: listen("main", "x", 3, none) then
    // listen("main", "x", 3, "logs") leaves one listener with target "logs".
    unlisten(page, event, handler);
    listeners_.push_back(Listener{std::move(page), std::move(event), handler, std::move(target)});
}

void EventBus::unlisten(std::string_view page, std::string_view event, std::uint64_t handler) {
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.page == page && l.event == event && l.handler == handler;
    });
}

void EventBus::forget_page(std::string_view page) {
    // Drops every listener of the page, whatever its event; bridge.cpp calls this when the page
    // commits a new document.
    std::erase_if(listeners_, [&](const Listener& l) { return l.page == page; });
}

std::vector<EventDelivery> EventBus::deliver(
    std::string_view event, const nlohmann::json& payload,
    const std::function<bool(const Listener&)>& reaches) const {
    std::vector<EventDelivery> out;
    for (const auto& l : listeners_) {
        // The message carries the handler number so the page's dispatcher can pick its own
        // callback.
        if (l.event != event || !reaches(l)) continue;
        out.push_back(
            EventDelivery{l.page, {{"event", l.event}, {"id", l.handler}, {"payload", payload}}});
    }
    return out;
}

std::vector<EventDelivery> EventBus::emit(std::string_view event,
                                          const nlohmann::json& payload) const {
    return deliver(event, payload, [](const Listener&) { return true; });
}

std::vector<EventDelivery> EventBus::emit_to(std::string_view target, std::string_view event,
                                             const nlohmann::json& payload) const {
    return deliver(event, payload, [&](const Listener& l) {
        // A listener with a target is reached only through that target, not through its own label.
        // A page "main" listening with target "logs" hears emit_to("logs"), and the delivery still
        // goes to "main"; emit_to("main") does not reach it.
        return l.target ? *l.target == target : l.page == target;
    });
}

namespace {

args::Arg<std::string> event_name(const Invocation& call) {
    auto name = args::string(call, "event");
    // A missing or non-text argument keeps the error from `args::string`; only an empty name is
    // refused here.
    if (name && name->empty()) {
        return std::unexpected(args::invalid(call, "event", "a non-empty event name"));
    }
    return name;
}

nlohmann::json payload_of(const Invocation& call) {
    const auto* payload = args::member(call, "payload");
    // A call without a payload sends JSON null.
    return payload != nullptr ? *payload : nlohmann::json();
}

CommandResult send(const std::vector<EventDelivery>& deliveries, const Deliver& deliver) {
    for (const auto& d : deliveries) deliver(d);
    return nullptr;
}

}  // namespace

void add_event_commands(CommandGroup& group, EventBus& bus, Deliver deliver) {
    group.add("listen", [&bus](const Invocation& call) -> CommandResult {
        auto event = event_name(call);
        if (!event) return std::unexpected(event.error());
        auto handler = args::unsigned_integer(call, "handler");
        if (!handler) return std::unexpected(handler.error());
        auto target = args::optional_string(call, "target");
        if (!target) return std::unexpected(target.error());
        // The page is taken from the call site, so a page can only register handlers for itself.
        bus.listen(call.site.webview_label, std::move(*event), *handler, std::move(*target));
        return *handler;
    });
    group.add("unlisten", [&bus](const Invocation& call) -> CommandResult {
        auto event = event_name(call);
        if (!event) return std::unexpected(event.error());
        auto handler = args::unsigned_integer(call, "handler");
        if (!handler) return std::unexpected(handler.error());
        bus.unlisten(call.site.webview_label, *event, *handler);
        return nullptr;
    });
    // `deliver` is copied into the command; `bus` is held by reference and must outlive the group.
    group.add("emit", [&bus, deliver](const Invocation& call) -> CommandResult {
        auto event = event_name(call);
        if (!event) return std::unexpected(event.error());
        return send(bus.emit(*event, payload_of(call)), deliver);
    });
    group.add("emit_to", [&bus, deliver](const Invocation& call) -> CommandResult {
        // The target is checked before the event, so a call that lacks both reports the target.
        auto target = args::string(call, "target");
        if (!target) return std::unexpected(target.error());
        auto event = event_name(call);
        if (!event) return std::unexpected(event.error());
        return send(bus.emit_to(*target, *event, payload_of(call)), deliver);
    });
}

}  // namespace desktop
