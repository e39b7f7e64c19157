/*
 * Checks the core permission manifests that shell_config::build_core_manifests builds. It covers
 * ten groups in key order with fixed permission counts, the order of each default set's members,
 * and the naming rule that ties every allow- and deny- identifier to one command, with underscores
 * turned into hyphens. manifests() builds them once in a function-local static, so every test
 * reads the same object.
 */
#include "manifests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using desktop::acl::Manifests;

const Manifests& manifests() {
    static const Manifests built = shell_config::build_core_manifests();
    return built;
}

using Names = std::vector<std::string>;

// The map iterates in key order, so "core" comes first and "core:window" last. core has no
// permissions of its own, and 330 is the sum of the other nine counts.
TEST(CoreManifests, TenGroupsInKeyOrderWithTheirPermissionCounts) {
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"core", 0},          {"core:app", 32},     {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36}, {"core:window", 158},
    };
    std::vector<std::pair<std::string, std::size_t>> actual;
    std::size_t total = 0;
    for (const auto& [group, manifest] : manifests()) {
        actual.emplace_back(group, manifest.permissions.size());
        total += manifest.permissions.size();
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(total, 330u);
}

// core's default set lists the nine group default sets in its own order, not in key order; path
// comes before event, and app comes after webview.
TEST(CoreManifests, CoreDefaultSetNamesTheGroupSetsInItsOwnOrder) {
    const auto& core = manifests().at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_EQ(core.default_set.permissions,
              (Names{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// The event default set begins with allow-listen while the sorted permissions begin with
// allow-emit, so default order is not map order.
TEST(CoreManifests, DefaultSetsKeepTheirOwnOrder) {
    const auto& event = manifests().at("core:event");
    EXPECT_EQ(event.default_set.permissions,
              (Names{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
    EXPECT_EQ(event.permissions.begin()->first, "allow-emit");

    EXPECT_EQ(manifests().at("core:path").default_set.permissions,
              (Names{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                     "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));
    EXPECT_EQ(manifests().at("core:webview").default_set.permissions,
              (Names{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
}

// allow-emit-to lists emit_to only among the allowed commands, and deny-emit-to lists it only
// among the denied ones.
TEST(CoreManifests, PermissionNamesOneCommandWithHyphens) {
    const auto& permissions = manifests().at("core:event").permissions;
    const auto& allow = permissions.at("allow-emit-to");
    EXPECT_EQ(allow.identifier, "allow-emit-to");
    EXPECT_EQ(allow.allowed_commands, Names{"emit_to"});
    EXPECT_TRUE(allow.denied_commands.empty());

    const auto& deny = permissions.at("deny-emit-to");
    EXPECT_EQ(deny.identifier, "deny-emit-to");
    EXPECT_TRUE(deny.allowed_commands.empty());
    EXPECT_EQ(deny.denied_commands, Names{"emit_to"});

    EXPECT_EQ(permissions.at("allow-emit").allowed_commands, Names{"emit"});

    const auto& window = manifests().at("core:window").permissions;
    EXPECT_EQ(window.at("allow-set-visible-on-all-workspaces").allowed_commands,
              Names{"set_visible_on_all_workspaces"});
    EXPECT_EQ(window.at("deny-close").denied_commands, Names{"close"});
}

// Every command has exactly its allow- and deny- pair, and every default member is a permission
// of its own group.
TEST(CoreManifests, EveryGroupFollowsTheNamingRule) {
    // Every key equals its identifier and names exactly one command in the list its prefix
    // selects, leaving the other list empty. It equals that prefix plus the command with
    // underscores made hyphens, and its opposite-prefix twin exists in the same group. The ASSERT
    // ends the test on a wrong count, so front() never reads an empty list.
    for (const auto& [group, manifest] : manifests()) {
        SCOPED_TRACE(group);
        for (const auto& [key, permission] : manifest.permissions) {
            EXPECT_EQ(key, permission.identifier);
            const bool allow = key.starts_with("allow-");
            const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
            const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(named.size(), 1u) << key;
            EXPECT_TRUE(other.empty()) << key;
            std::string hyphenated = named.front();
            std::ranges::replace(hyphenated, '_', '-');
            EXPECT_EQ(key, (allow ? "allow-" : "deny-") + hyphenated);
            EXPECT_TRUE(manifest.permissions.contains((allow ? "deny-" : "allow-") + hyphenated))
                << key;
        }
        // core's default set names other groups' sets rather than its own permissions, so the
        // membership check is skipped for it.
        if (group == "core") continue;
        for (const auto& member : manifest.default_set.permissions) {
            EXPECT_TRUE(member.starts_with("allow-")) << member;
            EXPECT_TRUE(manifest.permissions.contains(member)) << member;
        }
    }
}

// core:app's default set has eight members. These eight allow- permissions exist in the group, but
// none of them is among those members.
TEST(CoreManifests, AppCommandsOutsideTheDefaultSet) {
    const auto& app = manifests().at("core:app");
    EXPECT_EQ(app.default_set.permissions.size(), 8u);
    for (const char* name :
         {"app-hide", "app-show", "default-window-icon", "exit", "fetch-data-store-identifiers",
          "remove-data-store", "set-app-theme", "set-dock-visibility"}) {
        const std::string allow = std::string("allow-") + name;
        EXPECT_TRUE(app.permissions.contains(allow)) << allow;
        EXPECT_EQ(std::ranges::count(app.default_set.permissions, allow), 0) << allow;
    }
}

// Every default set is named "default" with an empty description, and there are no further sets
// and no global scope schema. Every permission leaves all its optional fields unset.
TEST(CoreManifests, NoOptionalFieldsFurtherSetsOrSchema) {
    for (const auto& [group, manifest] : manifests()) {
        SCOPED_TRACE(group);
        EXPECT_EQ(manifest.default_set.identifier, "default");
        EXPECT_EQ(manifest.default_set.description, "");
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());
        for (const auto& [key, permission] : manifest.permissions) {
            EXPECT_FALSE(permission.description.has_value()) << key;
            EXPECT_FALSE(permission.allowed_scopes.has_value()) << key;
            EXPECT_FALSE(permission.denied_scopes.has_value()) << key;
            EXPECT_FALSE(permission.platforms.has_value()) << key;
            EXPECT_FALSE(permission.version.has_value()) << key;
        }
    }
}

}  // namespace
