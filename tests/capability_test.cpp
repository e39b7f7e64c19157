/*
 * Checks the access rules that shell_config builds for the embedded page. It covers the window
 * pattern, the resolved capability with its ordered command keys, and refuse()'s verdict for calls
 * from different call sites. Each granted key must allow only a local origin, in the window
 * labelled exactly "main", with no webview limit and no scope. refuse() returns nothing to admit a
 * call and returns test::refusal(key) to turn it away. A death test shows that resolve_capability
 * aborts when the catalogue lacks a set the product grants.
 */
#include "capability.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "manifests.hpp"
#include "test_support.hpp"

namespace {

using desktop::acl::AccessRules;
using desktop::acl::CallSite;
using desktop::acl::LocalOrigin;
using desktop::acl::refuse;
using test::refusal;

// The commands the embedded page may call, as the product grants them.
const std::vector<std::string> granted_keys = {
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// Built once, on the first call, and shared by every test below.
const AccessRules& rules() {
    static const AccessRules built = shell_config::build_access_rules();
    return built;
}

CallSite embedded_page(std::string window = "main") {
    return CallSite{.local = true,
                    .url = "app://localhost/not-running.html",
                    .window_label = window,
                    .webview_label = window};
}

// Same labels as the embedded page, but not local and on a loopback http address, so only the
// origin differs.
CallSite service_page() {
    return CallSite{.local = false,
                    .url = "http://127.0.0.1:49152/ui/?t=secret",
                    .window_label = "main",
                    .webview_label = "main"};
}

TEST(Capability, WindowPatternIsExactlyMain) {
    const auto pattern = shell_config::compile_window_pattern();
    EXPECT_EQ(pattern.text(), "main");
    EXPECT_TRUE(pattern.matches("main"));
    // The pattern compares the label literally: a different letter case, an extra or missing
    // character, and wildcard characters in the label all fail.
    for (const char* other : {"Main", "main2", "mai", "", "ma?n", "*"}) {
        EXPECT_FALSE(pattern.matches(other)) << other;
    }
}

TEST(Capability, ResolvesToTheGrantedKeysInOrder) {
    // Keys are collected in the map's iteration order and compared with granted_keys as a whole,
    // so that list must keep its byte-wise sorted order.
    const auto capability = shell_config::resolve_capability(shell_config::build_core_manifests());
    std::vector<std::string> keys;
    for (const auto& [key, grants] : capability.allowed_commands) {
        keys.push_back(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        const auto& grant = grants.front();
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grant.origin)) << key;
        ASSERT_EQ(grant.windows.size(), 1u) << key;
        EXPECT_EQ(grant.windows.front().text(), "main") << key;
        EXPECT_TRUE(grant.webviews.empty()) << key;
        EXPECT_FALSE(grant.scope.has_value()) << key;
    }
    EXPECT_EQ(keys, granted_keys);
    EXPECT_TRUE(capability.denied_commands.empty());
    EXPECT_TRUE(capability.scopes.empty());
}

TEST(Capability, AccessRulesCarryManifestsAndCapability) {
    EXPECT_EQ(rules().manifests.size(), 10u);
    EXPECT_EQ(rules().capability.allowed_commands.size(), granted_keys.size());
    EXPECT_TRUE(rules().capability.denied_commands.empty());
}

TEST(Admission, EmbeddedPageInMainMayCallEveryGrantedCommand) {
    for (const auto& key : granted_keys) {
        EXPECT_EQ(refuse(rules(), key, embedded_page()), std::nullopt) << key;
    }
}

TEST(Admission, ServicePageMayCallNone) {
    for (const auto& key : granted_keys) {
        // A non-local call site is refused every granted key, even in the "main" window.
        EXPECT_EQ(refuse(rules(), key, service_page()), refusal(key));
    }
}

TEST(Admission, OnlyTheWindowLabelledExactlyMain) {
    // Labels that differ from "main" only in case, length or a leading space are each refused
    // every key.
    for (const char* window : {"Main", "main2", "mai", "", " main", "MAIN"}) {
        for (const auto& key : granted_keys) {
            EXPECT_EQ(refuse(rules(), key, embedded_page(window)), refusal(key))
                << "window '" << window << "'";
        }
    }
}

TEST(Admission, KeysOutsideTheDefaultSetsAreRefused) {
    // Refused keys include near variants of granted ones (a dash for an underscore, a capital
    // letter, a trailing space), commands never granted, and the empty key.
    for (std::string_view key :
         {"plugin:window|close", "plugin:app|exit", "plugin:app|framework-version",
          "plugin:app|app_hide", "plugin:webview|create_webview_window", "plugin:window|Title",
          "plugin:core|default", "plugin:window|title ", ""}) {
        EXPECT_EQ(refuse(rules(), key, embedded_page()), refusal(key)) << key;
    }
}

TEST(Admission, TrayAndChannelDataPassTheCheck) {
    EXPECT_EQ(refuse(rules(), "plugin:tray|new", embedded_page()), std::nullopt);
    // fetch_channel_data_key is not among the allowed commands, yet refuse() lets it through for
    // the embedded page, so this key is admitted apart from the capability map.
    EXPECT_FALSE(
        rules().capability.allowed_commands.contains(desktop::acl::fetch_channel_data_key));
    EXPECT_EQ(refuse(rules(), desktop::acl::fetch_channel_data_key, embedded_page()), std::nullopt);
}

TEST(CapabilityDeathTest, ACatalogueWithoutTheGrantedSetsEndsTheProcess) {
    auto manifests = shell_config::build_core_manifests();
    // Without the core:menu entry, resolving cannot find a set the product grants. EXPECT_EXIT
    // then requires death by SIGABRT, with "core:menu" in the output on standard error.
    manifests.erase("core:menu");
    // An abnormal end, as a fatal start failure is: an orderly exit with a status would not do.
    EXPECT_EXIT(shell_config::resolve_capability(manifests), ::testing::KilledBySignal(SIGABRT),
                "core:menu");
}

}  // namespace
