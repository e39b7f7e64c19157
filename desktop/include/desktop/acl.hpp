#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/pattern.hpp"

namespace desktop::acl {

/// Targets a permission can be limited to.
enum class Platform : std::uint8_t { linux, macos, windows, android, ios };

/// One permission: names the commands it allows or denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> allowed_scopes;  // JSON values as text
    std::optional<std::vector<std::string>> denied_scopes;
    std::optional<std::vector<Platform>> platforms;  // absent: every platform
    std::optional<std::uint64_t> version;
};

/// A named list of permissions (or, in the `core` group, of other groups' default sets).
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

/// What a command group declares: its permissions and the set it grants by default.
/// std::map keeps identifiers in ascending byte order, which is the catalogue's order.
struct Manifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<std::string> global_scope_schema;  // JSON text
};

/// Group identifier (`core`, `core:app`, ...) to its manifest.
using Manifests = std::map<std::string, Manifest>;

/// Where a granted call may come from.
struct LocalOrigin {};
struct RemoteOrigin {
    Pattern url;  // matched against the calling page's address
};

using OriginRule = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    OriginRule origin;
    std::vector<Pattern> windows;   // label patterns of the window holding the page
    std::vector<Pattern> webviews;  // label patterns of the calling web view
    std::optional<std::uint64_t> scope;
};

/// Command key (`plugin:<group>|<command>`) to its grants, ordered by key bytes; looked up by
/// the key as the page sent it, without a copy.
using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedCapability {
    CommandTable allowed_commands;
    CommandTable denied_commands;
    std::map<std::uint64_t, std::string> scopes;  // scope id to its JSON text
};

/// Everything the admission of a page's call is decided from.
struct AccessRules {
    Manifests manifests;
    ResolvedCapability capability;
};

/// Who is calling: the page's origin and the labels of its window and web view.
struct CallSite {
    bool local = false;  // the layer itself served the page
    std::string url;     // the page's address, for remote grants
    std::string window_label;
    std::string webview_label;
};

/// Key of the layer's internal command with which pages fetch channel data; it needs no grant.
inline constexpr std::string_view fetch_channel_data_key = "plugin:__internal|fetch_channel_data";

/// The command key of a group's command.
std::string command_key(std::string_view group, std::string_view command);

/// Decides whether `key` may run for `site`. On refusal the text is the answer for the page.
std::optional<std::string> refuse(const AccessRules& rules, std::string_view key,
                                  const CallSite& site);

}  // namespace desktop::acl
