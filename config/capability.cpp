/*
 * Turns the built-in permission catalogue into the command tables of the application's single
 * capability. Resolver starts from the set core:default and follows set members recursively
 * through the manifests. Each permission it reaches writes one grant per command into the allowed
 * or denied table. Every grant is limited to local origins and the window pattern main. A name
 * that the catalogue lacks ends the process through catalogue_fault.
 */
#include "capability.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifests.hpp"

namespace shell_config {
namespace {

using desktop::acl::CommandGrant;
using desktop::acl::CommandTable;
using desktop::acl::LocalOrigin;
using desktop::acl::Manifest;
using desktop::acl::Manifests;
using desktop::acl::Permission;
using desktop::acl::PermissionSet;
using desktop::acl::ResolvedCapability;

constexpr std::string_view window_label = "main";
constexpr std::string_view granted_set = "core:default";
constexpr std::string_view default_set_name = "default";
constexpr std::string_view core_prefix = "core:";

[[noreturn]] void catalogue_fault(std::string_view what, std::string_view name) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

class Resolver {
  public:
    Resolver(const Manifests& manifests, ResolvedCapability& out)
        : manifests_(manifests), out_(out) {}

    /// A member names either `<group>:default` or a permission of the group it is listed in.
    void member(std::string_view group, std::string_view name) {
        // Splits at the last colon. "core:app:default" becomes group "core:app" and suffix
        // "default". A name with no colon is a permission of the group currently being walked.
        const auto colon = name.rfind(':');
        if (colon == std::string_view::npos) {
            const auto& permissions = manifest(group).permissions;
            const auto found = permissions.find(std::string(name));
            if (found == permissions.end()) catalogue_fault("unknown permission", name);
            permission(group, found->second);
            return;
        }
        // Only default sets can be named; any other suffix aborts.
        if (name.substr(colon + 1) != default_set_name) catalogue_fault("unknown set", name);
        const auto set_group = name.substr(0, colon);
        set(set_group, manifest(set_group).default_set);
    }

  private:
    const Manifest& manifest(std::string_view group) const {
        const auto found = manifests_.find(std::string(group));
        if (found == manifests_.end()) catalogue_fault("unknown permission group", group);
        return found->second;
    }

    void set(std::string_view group, const PermissionSet& set) {
        // A set's members are resolved inside the set's own group, so a bare name refers to that
        // group's permissions.
        for (const auto& name : set.permissions) member(group, name);
    }

    void permission(std::string_view group, const Permission& permission) {
        // Table keys drop the "core:" prefix, so "core:app" files its commands under "app".
        if (group.starts_with(core_prefix)) group.remove_prefix(core_prefix.size());
        for (const auto& command : permission.allowed_commands) {
            grant(out_.allowed_commands, group, command);
        }
        for (const auto& command : permission.denied_commands) {
            grant(out_.denied_commands, group, command);
        }
    }

    // insert_or_assign makes a later grant for the same group and command replace the earlier one.
    // A command reached twice therefore keeps one grant.
    static void grant(CommandTable& table, std::string_view group, std::string_view command) {
        std::vector<CommandGrant> grants;
        grants.push_back(CommandGrant{LocalOrigin{}, {compile_window_pattern()}, {}, std::nullopt});
        table.insert_or_assign(desktop::acl::command_key(group, command), std::move(grants));
    }

    const Manifests& manifests_;
    ResolvedCapability& out_;
};

}  // namespace

// Compiled again for every grant. A pattern that fails to compile aborts.
desktop::Pattern compile_window_pattern() {
    auto pattern = desktop::Pattern::compile(window_label);
    if (!pattern) catalogue_fault("window pattern", pattern.error());
    return *std::move(pattern);
}

ResolvedCapability resolve_capability(const Manifests& manifests) {
    ResolvedCapability capability;
    // The capability names its set the way a `core` default set names another group's.
    Resolver(manifests, capability).member("core", granted_set);
    return capability;
}

// The capability is resolved only after rules.manifests is filled, because resolution reads those
// manifests.
desktop::acl::AccessRules build_access_rules() {
    desktop::acl::AccessRules rules;
    rules.manifests = build_core_manifests();
    rules.capability = resolve_capability(rules.manifests);
    return rules;
}

}  // namespace shell_config
