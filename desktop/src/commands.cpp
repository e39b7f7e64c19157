/*
 * Routes admitted calls to their handlers. dispatch sends the internal channel-data key to its
 * handler when one is set. Otherwise it splits the key and searches the groups in registration
 * order, and the matching group's invoke finds the command. Failures come back as error text.
 */
#include "commands.hpp"

namespace desktop {

void CommandGroup::add(std::string command, CommandHandler handler) {
    // Registering a command name again replaces its earlier handler.
    commands_.insert_or_assign(std::move(command), std::move(handler));
}

CommandResult CommandGroup::invoke(const Invocation& call) const {
    const auto it = commands_.find(call.command);
    if (it == commands_.end()) {
        return std::unexpected("command " + std::string(call.command) + " of plugin " + name_ +
                               " is not supported by this desktop layer");
    }
    return it->second(call);
}

CommandGroup& CommandRegistry::add(std::string group) {
    // Groups are held by pointer, so references returned earlier stay valid as the vector grows.
    groups_.push_back(std::make_unique<CommandGroup>(std::move(group)));
    return *groups_.back();
}

std::optional<std::pair<std::string_view, std::string_view>> split_command_key(
    std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    // Splits at the first bar: "plugin:a|b|c" gives group a and command "b|c".
    return std::pair{key.substr(0, bar), key.substr(bar + 1)};
}

CommandResult CommandRegistry::dispatch(std::string_view key, const nlohmann::json& args,
                                        const acl::CallSite& site) const {
    // Without an internal handler the key falls through and is looked up as group __internal.
    if (key == acl::fetch_channel_data_key && internal_) {
        return internal_(Invocation{key, args, site});
    }
    const auto parts = split_command_key(key);
    if (!parts) return std::unexpected("command " + std::string(key) + " not found");
    const auto [group, command] = *parts;
    // When two groups share a name, the first registered one answers.
    for (const auto& g : groups_) {
        if (g->name() == group) return g->invoke(Invocation{command, args, site});
    }
    return std::unexpected("plugin " + std::string(group) + " not found");
}

}  // namespace desktop
