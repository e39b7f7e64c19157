/*
 * Checks that CommandRegistry routes a "plugin:<group>|<command>" key to the group it names, with
 * a distinct error for an unknown group, an unknown command in a known group, and a key without
 * the prefix, and that split_command_key parses keys by the same rule.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

namespace {

// The handler below echoes this site's window label, which is why the dispatch result ends in
// "main".
const desktop::acl::CallSite site{true, "app://localhost/", "main", "main"};

TEST(CommandRegistry, DispatchesToTheGroupTheKeyNames) {
    desktop::CommandRegistry registry;
    registry.add("window").add(
        "title", [](const desktop::Invocation& call) -> desktop::CommandResult {
            return nlohmann::json(std::string(call.command) + " of " + call.site.window_label);
        });
    // Registered with no commands, so "exit" reaches a known group that lacks it and gets the "not
    // supported" error rather than "plugin app not found".
    registry.add("app");

    EXPECT_EQ(registry.dispatch("plugin:window|title", {}, site).value(), "title of main");
    EXPECT_EQ(registry.dispatch("plugin:tray|new", {}, site).error(), "plugin tray not found");
    EXPECT_EQ(registry.dispatch("plugin:app|exit", {}, site).error(),
              "command exit of plugin app is not supported by this desktop layer");
    // Without the "plugin:" prefix the whole key is reported as not found, even though it names a
    // real group and command.
    EXPECT_EQ(registry.dispatch("window|title", {}, site).error(),
              "command window|title not found");
}

TEST(CommandRegistry, SplitsCommandKeys) {
    using Parts = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(desktop::split_command_key("plugin:window|title"), (Parts{"window", "title"}));
    // Only the prefix and the bar are required: an empty group and an empty command still split.
    EXPECT_EQ(desktop::split_command_key("plugin:|"), (Parts{"", ""}));
    EXPECT_FALSE(desktop::split_command_key("plugin:window"));
    // The prefix is matched with its exact case.
    EXPECT_FALSE(desktop::split_command_key("Plugin:window|title"));
}

}  // namespace
