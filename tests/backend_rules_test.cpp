// Rules the GTK backend applies, kept apart from it so they can be read and tested alone.
#include <gtest/gtest.h>

#include "mime_type.hpp"
#include "proxy_hosts.hpp"
#include "random.hpp"
#include "theme.hpp"

namespace {

// Only an exact, case-sensitive suffix at the very end of the key selects a type; any other key,
// including one with no dot or an empty key, gets application/octet-stream.
TEST(MimeType, FollowsTheKeysSuffix) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/not-running.html", "text/html; charset=utf-8"},
        {"/old.htm", "text/html; charset=utf-8"},
        {"/site.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/data.json", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        // Only the end counts, and only as written.
        {"/page.html.bak", "application/octet-stream"},
        {"/PAGE.HTML", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // Streaming the key names the failing case in the report.
    for (const auto& [key, type] : cases) EXPECT_EQ(desktop::mime_type(key), type) << key;
}

// The three loopback entries always come first. The variable's text is then split on commas, each
// piece is trimmed of spaces and tabs, empty pieces are dropped, and a lone "*" is kept as an
// ordinary entry.
TEST(ProxyHosts, LoopbackFirstThenTheEnvironmentsList) {
    using Hosts = std::vector<std::string>;
    const Hosts loopback{"localhost", "127.0.0.0/8", "::1"};
    const auto with = [&](Hosts more) {
        Hosts all = loopback;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::pair<std::string_view, Hosts> cases[] = {
        {"", loopback},
        {"example.com", with({"example.com"})},
        {" a.test ,\tb.test\t,c.test", with({"a.test", "b.test", "c.test"})},
        {",, ,a.test,", with({"a.test"})},
        {"*", with({"*"})},
    };
    for (const auto& [list, hosts] : cases) {
        EXPECT_EQ(desktop::hosts_without_proxy(list), hosts) << list;
    }
}

// A name counts as dark only when it ends in "dark", in any letter case, right after a '-' or ':';
// a leading "dark" or a word that merely starts with it does not count.
TEST(DarkTheme, IsTheDarkVariantOfAThemeByName) {
    const std::pair<std::string_view, bool> cases[] = {
        {"Plain-dark", true}, {"Plain:dark", true}, {"HighContrast-DARK", true},
        {"Plain", false},     {"Darkness", false},  {"dark-Plain", false},
        {"", false},
    };
    for (const auto& [name, dark] : cases)
        EXPECT_EQ(desktop::is_dark_theme_name(name), dark) << name;
}

// Keys and nonces come from it; the system's call serves at most 256 bytes at a time.
TEST(RandomHex, GivesFreshLowerCaseHexOfAnyLength) {
    // Each byte becomes two hex digits, so 0 must give an empty string, and 257 and 1000 bytes
    // need more than one system call to fill.
    for (const std::size_t bytes : {0, 1, 16, 256, 257, 1000}) {
        const std::string first = desktop::random_hex(bytes);
        EXPECT_EQ(first.size(), bytes * 2);
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
        // Two draws are compared only from 16 bytes up, where a repeat is beyond chance; at one
        // byte, equal draws would happen often enough to fail the test at random.
        if (bytes >= 16) {
            EXPECT_NE(desktop::random_hex(bytes), first);
        }
    }
}

}  // namespace
