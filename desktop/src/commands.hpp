#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/acl.hpp"

namespace desktop {

/// What a command sees of its caller.
struct Invocation {
    std::string_view command;
    const nlohmann::json& args;
    const acl::CallSite& site;
};

using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandHandler = std::function<CommandResult(const Invocation&)>;

/// A named group of commands, as pages address them: `plugin:<group>|<command>`.
class CommandGroup {
  public:
    explicit CommandGroup(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void add(std::string command, CommandHandler handler);
    CommandResult invoke(const Invocation& call) const;

  private:
    std::string name_;
    std::map<std::string, CommandHandler, std::less<>> commands_;
};

/// The groups in the order they were registered, and the dispatch of admitted calls.
class CommandRegistry {
  public:
    CommandGroup& add(std::string group);
    /// Runs an admitted call; a group that is not registered answers as one that does not exist.
    CommandResult dispatch(std::string_view key, const nlohmann::json& args,
                           const acl::CallSite& site) const;
    void set_internal(CommandHandler fetch_channel_data) {
        internal_ = std::move(fetch_channel_data);
    }

  private:
    std::vector<std::unique_ptr<CommandGroup>> groups_;
    CommandHandler internal_;
};

/// Splits `plugin:<group>|<command>`; nothing when the key has another shape.
std::optional<std::pair<std::string_view, std::string_view>> split_command_key(
    std::string_view key);

}  // namespace desktop
