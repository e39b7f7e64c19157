/*
 * Checks how the access rules decide a call. refuse returns nullopt when a command key is admitted
 * for a call site, and refusal(key) otherwise. Each test fills the allowed or denied command lists
 * of an AccessRules capability under a key, then asks about call sites built by the helpers below.
 */
#include "desktop/acl.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace desktop::acl;
using desktop::Pattern;
using test::refusal;

Pattern pattern(std::string_view text) {
    return *Pattern::compile(text);
}

// A call from the layer's own pages: its address is left empty, and the webview label defaults to
// "main" unless given.
CallSite local_site(std::string window, std::string webview = "main") {
    return CallSite{.local = true, .url = "", .window_label = window, .webview_label = webview};
}

// A call from a remote page at url; its webview carries the same label as its window.
CallSite remote_site(std::string url, std::string window = "main") {
    return CallSite{.local = false, .url = url, .window_label = window, .webview_label = window};
}

// A grant for local callers on the given window patterns, with no webview patterns unless passed.
CommandGrant local_grant(std::vector<Pattern> windows, std::vector<Pattern> webviews = {}) {
    return CommandGrant{LocalOrigin{}, std::move(windows), std::move(webviews), std::nullopt};
}

TEST(CommandKey, JoinsGroupAndCommand) {
    EXPECT_EQ(command_key("window", "title"), "plugin:window|title");
    EXPECT_EQ(command_key("app", "framework_version"), "plugin:app|framework_version");
}

TEST(Refuse, WindowGrantAdmitsOnlyItsOrigin) {
    AccessRules rules;
    rules.capability.allowed_commands["plugin:window|title"].push_back(
        local_grant({pattern("main")}));

    EXPECT_EQ(refuse(rules, "plugin:window|title", local_site("main")), std::nullopt);
    // The same key from a remote page is refused, since the only grant is for the local origin.
    EXPECT_EQ(refuse(rules, "plugin:window|title", remote_site("http://127.0.0.1:1/ui/")),
              refusal("plugin:window|title"));
    EXPECT_EQ(refuse(rules, "plugin:window|close", local_site("main")),
              refusal("plugin:window|close"));
    // Keys are whole texts: a near miss is simply absent.
    EXPECT_EQ(refuse(rules, "plugin:window|Title", local_site("main")),
              refusal("plugin:window|Title"));
}

TEST(Refuse, FetchChannelDataNeedsNoGrant) {
    const AccessRules empty;
    // Even with no rules at all, this key is admitted for local and remote callers alike.
    EXPECT_EQ(refuse(empty, fetch_channel_data_key, local_site("anything")), std::nullopt);
    EXPECT_EQ(refuse(empty, fetch_channel_data_key, remote_site("https://example.invalid/")),
              std::nullopt);
}

TEST(Refuse, DenialOutranksGrantsWhateverTheLabels) {
    AccessRules rules;
    const std::string key = "plugin:event|emit";
    rules.capability.allowed_commands[key].push_back(local_grant({pattern("*")}));
    // The denial names a window that is not the caller's; it still refuses.
    rules.capability.denied_commands[key].push_back(local_grant({pattern("other")}));
    // The "*" grant alone would admit main, so this refusal comes from the denied list.
    EXPECT_EQ(refuse(rules, key, local_site("main")), refusal(key));

    // A denial for another origin leaves the local grant alone.
    rules.capability.denied_commands[key] = {
        CommandGrant{RemoteOrigin{pattern("https://*")}, {}, {}, std::nullopt}};
    EXPECT_EQ(refuse(rules, key, local_site("main")), std::nullopt);
    // A remote https page is refused: it fits the denial, and no grant names a remote origin
    // either.
    EXPECT_EQ(refuse(rules, key, remote_site("https://shop.example/")), refusal(key));

    // Nor does a denial let the internal key through.
    rules.capability.denied_commands[std::string(fetch_channel_data_key)] = {local_grant({})};
    EXPECT_EQ(refuse(rules, fetch_channel_data_key, local_site("main")),
              refusal(fetch_channel_data_key));
}

TEST(Refuse, WebviewPatternIsAnAlternativeToWindowPattern) {
    AccessRules rules;
    const std::string key = "plugin:webview|webview_size";
    rules.capability.allowed_commands[key].push_back(
        local_grant({pattern("main")}, {pattern("panel-?")}));

    // The window pattern alone admits main, even though its webview label fits nothing.
    EXPECT_EQ(refuse(rules, key, local_site("main", "other")), std::nullopt);
    // Here only the webview label fits, which is enough.
    EXPECT_EQ(refuse(rules, key, local_site("side", "panel-1")), std::nullopt);
    // "?" stands for exactly one character, so panel-12 fits neither pattern.
    EXPECT_EQ(refuse(rules, key, local_site("side", "panel-12")), refusal(key));
    EXPECT_EQ(refuse(rules, key, local_site("side", "other")), refusal(key));
}

TEST(Refuse, RemoteGrantMatchesThePageAddress) {
    AccessRules rules;
    const std::string key = "plugin:path|join";
    rules.capability.allowed_commands[key].push_back(CommandGrant{
        RemoteOrigin{pattern("https://*.example.jp/*")}, {pattern("main")}, {}, std::nullopt});

    EXPECT_EQ(refuse(rules, key, remote_site("https://shop.example.jp/store")), std::nullopt);
    // Both the address pattern and the window pattern must fit: a plain http scheme or window
    // main2 is refused.
    EXPECT_EQ(refuse(rules, key, remote_site("http://shop.example.jp/store")), refusal(key));
    EXPECT_EQ(refuse(rules, key, remote_site("https://shop.example.jp/store", "main2")),
              refusal(key));
    // A remote rule never fits the layer's own pages, whatever their address reads.
    auto local = local_site("main");
    local.url = "https://shop.example.jp/store";
    EXPECT_EQ(refuse(rules, key, local), refusal(key));
}

TEST(Refuse, AnyFittingGrantOfSeveralAdmits) {
    AccessRules rules;
    const std::string key = "plugin:menu|new";
    auto& grants = rules.capability.allowed_commands[key];
    grants.push_back(local_grant({pattern("settings")}));
    grants.push_back(local_grant({pattern("main")}));
    EXPECT_EQ(refuse(rules, key, local_site("main")), std::nullopt);
    EXPECT_EQ(refuse(rules, key, local_site("settings")), std::nullopt);
    // Only a caller fitting none of the grants is refused.
    EXPECT_EQ(refuse(rules, key, local_site("about")), refusal(key));
}

}  // namespace
