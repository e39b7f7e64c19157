/*
 * Builds the built-in permission catalogue. The catalogue has one manifest named "core" whose only
 * content is a default set naming each group's default set. It has one manifest per command group
 * in command_groups. Each group command yields an allow- and a deny- permission. The group's
 * default set lists the allow- identifiers of its default commands, in the order they are given.
 * No set reaches a deny- permission, so resolving the default sets fills only the allowed table.
 */
#include "manifests.hpp"

#include <span>
#include <string_view>

namespace shell_config {
namespace {

using desktop::acl::Manifest;
using desktop::acl::Manifests;
using desktop::acl::Permission;
using desktop::acl::PermissionSet;

/// A core command group: its commands, and the commands its default set allows, in the set's
/// own order (which is data, not the catalogue's order).
struct CommandGroup {
    // The manifest key, including its "core:" prefix.
    std::string_view identifier;
    std::span<const std::string_view> commands;
    // Each entry must also appear in commands; otherwise its allow- permission does not exist and
    // resolution aborts.
    std::span<const std::string_view> default_commands;
};

// Sorted alphabetically, 16 commands. Eight of them are in the default set.
constexpr std::string_view app_commands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "framework_version",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "version",
};
// Every entry here appears in app_commands, in an order of its own.
constexpr std::string_view app_defaults[] = {
    "version",           "name",
    "framework_version", "identifier",
    "bundle_type",       "register_listener",
    "remove_listener",   "supports_multiple_windows",
};

// All four event commands are in the default set.
constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_defaults[] = {"listen", "unlisten", "emit", "emit_to"};

// All five image commands are in the default set.
constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_defaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// 22 commands, and every one of them is in menu_defaults.
constexpr std::string_view menu_commands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::string_view menu_defaults[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

// All eight path commands are in the default set.
constexpr std::string_view path_commands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view path_defaults[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_defaults[] = {"close"};

// All twelve tray commands are in the default set.
constexpr std::string_view tray_commands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view tray_defaults[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

// 18 commands, of which the default set allows four.
constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only reads plus the devtools toggle; creating, moving or closing webviews stays outside the
// default set.
constexpr std::string_view webview_defaults[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};

// 79 commands. The default set takes 28 of them and none of the set_ commands.
constexpr std::string_view window_commands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Mostly queries; internal_toggle_maximize is the only command here that changes the window.
constexpr std::string_view window_defaults[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};

/// In key order after `core`, which has no commands and is made apart.
constexpr CommandGroup command_groups[] = {
    {"core:app", app_commands, app_defaults},
    {"core:event", event_commands, event_defaults},
    {"core:image", image_commands, image_defaults},
    {"core:menu", menu_commands, menu_defaults},
    {"core:path", path_commands, path_defaults},
    {"core:resources", resources_commands, resources_defaults},
    {"core:tray", tray_commands, tray_defaults},
    {"core:webview", webview_commands, webview_defaults},
    {"core:window", window_commands, window_defaults},
};

/// The set's own member order, which is part of the data and differs from the key order.
constexpr std::string_view core_default_members[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Turns underscores into hyphens and prefixes the result, so "allow-" with "register_listener"
// gives "allow-register-listener".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    for (const char c : command) identifier.push_back(c == '_' ? '-' : c);
    return identifier;
}

// Every default set has the identifier "default" and an empty description.
PermissionSet default_set(std::vector<std::string> members) {
    return PermissionSet{
        .identifier = "default", .description = "", .permissions = std::move(members)};
}

// For app, 16 commands give 32 permissions, keyed by identifier. Each allow- permission lists only
// its own command as allowed, and each deny- permission lists it only as denied. Commands within a
// group are distinct, so no emplace is dropped as a duplicate.
Manifest group_manifest(const CommandGroup& group) {
    Manifest manifest;
    std::vector<std::string> members;
    members.reserve(group.default_commands.size());
    for (const auto command : group.default_commands) {
        members.push_back(permission_identifier("allow-", command));
    }
    // Members are built from default_commands and keep that array's order.
    manifest.default_set = default_set(std::move(members));

    for (const auto command : group.commands) {
        Permission allow;
        allow.identifier = permission_identifier("allow-", command);
        allow.allowed_commands.emplace_back(command);
        Permission deny;
        deny.identifier = permission_identifier("deny-", command);
        deny.denied_commands.emplace_back(command);
        manifest.permissions.emplace(allow.identifier, std::move(allow));
        manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    return manifest;
}

}  // namespace

// Group keys keep their "core:" prefix, so capability resolution finds them under the names in
// core_default_members.
Manifests build_core_manifests() {
    Manifests manifests;
    // The core manifest has no permissions, only a default set.
    Manifest core;
    core.default_set =
        default_set({std::begin(core_default_members), std::end(core_default_members)});
    manifests.emplace("core", std::move(core));
    for (const auto& group : command_groups) {
        // emplace keeps the first entry for a key, so command_groups must not repeat an identifier
        // or use "core".
        manifests.emplace(std::string(group.identifier), group_manifest(group));
    }
    return manifests;
}

}  // namespace shell_config
