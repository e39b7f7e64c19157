/*
 * Decides whether a page's call is admitted, using the capability's denied and allowed tables.
 * refuse looks the key up in each table through grants_of. A denial grant whose origin fits
 * refuses at once. An allowed grant admits when its origin fits and it also matches a label.
 * Otherwise only the internal channel-data key is admitted.
 */
#include "desktop/acl.hpp"

#include <algorithm>

namespace desktop::acl {
namespace {

// A local grant fits only pages the layer served; a remote grant fits only other pages whose
// address its pattern matches.
bool origin_fits(const OriginRule& rule, const CallSite& site) {
    if (std::holds_alternative<LocalOrigin>(rule)) return site.local;
    return !site.local && std::get<RemoteOrigin>(rule).url.matches(site.url);
}

// An empty pattern list matches no label.
bool any_matches(const std::vector<Pattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const Pattern& p) { return p.matches(label); });
}

const std::vector<CommandGrant>* grants_of(const CommandTable& table, std::string_view key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

// For group window and command close this gives "plugin:window|close"; the reserve counts one
// extra character for the bar.
std::string command_key(std::string_view group, std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    std::string key;
    key.reserve(prefix.size() + group.size() + 1 + command.size());
    key.append(prefix).append(group).append("|").append(command);
    return key;
}

std::optional<std::string> refuse(const AccessRules& rules, std::string_view key,
                                  const CallSite& site) {
    const auto not_allowed = [&] {
        return std::optional<std::string>("Command " + std::string(key) + " not allowed by ACL");
    };

    // A denial outranks every grant: the labels are not even looked at.
    if (const auto* denied = grants_of(rules.capability.denied_commands, key)) {
        if (std::ranges::any_of(
                *denied, [&](const CommandGrant& g) { return origin_fits(g.origin, site); })) {
            return not_allowed();
        }
    }

    if (const auto* allowed = grants_of(rules.capability.allowed_commands, key)) {
        const bool granted = std::ranges::any_of(*allowed, [&](const CommandGrant& g) {
            // Either label is enough; a grant whose window and web view lists are both empty
            // admits nothing.
            return origin_fits(g.origin, site) && (any_matches(g.webviews, site.webview_label) ||
                                                   any_matches(g.windows, site.window_label));
        });
        if (granted) return std::nullopt;
    }

    // Reached only when no denial fitted, so a denial still outranks this exemption.
    if (key == fetch_channel_data_key) return std::nullopt;
    return not_allowed();
}

}  // namespace desktop::acl
