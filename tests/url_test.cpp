/*
 * Tests the URL parser: expected serialisations for special schemes, the error name given for each
 * failing input, inputs it turns down (other schemes, IPv6 hosts, non-ASCII and punycode domains)
 * and access to each part. service_ui_address builds the UI address from a ControlInfo's port and
 * token through the same parser. require_url must abort and print the parser's error.
 */
#include "url.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// Every expected serialisation here is what a browser-grade URL class gives for the same input
// (checked against Node's URL when the vectors were written).
TEST(ParseUrl, SerialisesAsTheStandardSays) {
    // href is the whole serialisation. Numeric hosts follow IPv4 parsing: 0x7f.1 reads hex 127,
    // then 1 filling the last three bytes, giving 127.0.0.1. 2130706433 is the single number 127 ×
    // 16777216 + 1, and 0177 is octal 127.
    const struct {
        std::string input;
        std::string href;
    } cases[] = {
        // Tabs and newlines vanish anywhere; C0 controls and spaces are trimmed at both ends.
        {"http://127.0.0.1:8080/ui/?t=a\tb\nc\rd", "http://127.0.0.1:8080/ui/?t=abcd"},
        {"ht\ttp://127.0.\n0.1/", "http://127.0.0.1/"},
        {" \x01\x1f http://h/ \x01 ", "http://h/"},
        // Scheme and authority.
        {"HTTP://127.0.0.1:8080/UI/?T=X", "http://127.0.0.1:8080/UI/?T=X"},
        {"http:127.0.0.1/x", "http://127.0.0.1/x"},
        {"http:\\\\127.0.0.1\\a\\b", "http://127.0.0.1/a/b"},
        {"http:////127.0.0.1/x", "http://127.0.0.1/x"},
        {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
        {"http://a@b@h/", "http://a%40b@h/"},
        {"http://@h/", "http://h/"},
        {"http://:p@h/", "http://:p@h/"},
        {"http://u;=[]^|@h/", "http://u%3B%3D%5B%5D%5E%7C@h/"},
        {"http://u é@h/", "http://u%20%C3%A9@h/"},
        // Hosts.
        {"http://Example.COM/", "http://example.com/"},
        {"http://%41.com/", "http://a.com/"},
        {"http://a..b/", "http://a..b/"},
        {"http://1.a/", "http://1.a/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        // Ports: the scheme's default is left out, leading zeros are read.
        {"http://127.0.0.1:80/ui/?t=x", "http://127.0.0.1/ui/?t=x"},
        {"http://127.0.0.1:080/", "http://127.0.0.1/"},
        {"http://127.0.0.1:/ui/", "http://127.0.0.1/ui/"},
        {"http://127.0.0.1:0/", "http://127.0.0.1:0/"},
        {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
        {"https://127.0.0.1:443/", "https://127.0.0.1/"},
        {"https://127.0.0.1:80/", "https://127.0.0.1:80/"},
        {"ws://h:80/a", "ws://h/a"},
        {"ftp://h:21/a", "ftp://h/a"},
        // Paths.
        {"http://h", "http://h/"},
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2E/b/%2e%2E/c", "http://h/a/c"},
        {"http://h/a/..", "http://h/"},
        {"http://h/a/.", "http://h/a/"},
        {"http://h/..", "http://h/"},
        {"http://h/a b/\"c\"/<d>/`e`/{f}/é/\x7f",
         "http://h/a%20b/%22c%22/%3Cd%3E/%60e%60/%7Bf%7D/%C3%A9/%7F"},
        // Queries of a special scheme: "'" is encoded too; "#" ends the query.
        {"http://h?x", "http://h/?x"},
        {"http://h/?a b\"<>'`%\x7f", "http://h/?a%20b%22%3C%3E%27`%%7F"},
        {"http://h/?a?b&c=d/e\\{}|^[]", "http://h/?a?b&c=d/e\\{}|^[]"},
        {"http://h/?%41%zz", "http://h/?%41%zz"},
        // Fragments.
        {"http://h#x", "http://h/#x"},
        {"http://h/#a b\"<>`'é#?", "http://h/#a%20b%22%3C%3E%60'%C3%A9#?"},
        // Bytes that are not UTF-8 count as U+FFFD.
        {"http://h/?\xff", "http://h/?%EF%BF%BD"},
    };
    // ASSERT stops at the first input that fails to parse and prints the error name it got.
    for (const auto& c : cases) {
        const auto url = shell::parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(ParseUrl, FailsWithTheNameOfTheError) {
    const struct {
        const char* input;
        const char* error;
    } cases[] = {
        {"http://127.0.0.1:65536/", "port-out-of-range"},
        {"http://127.0.0.1:99999999999999999999/", "port-out-of-range"},
        {"http://127.0.0.1:8a/", "port-invalid"},
        {"http://", "host-missing"},
        {"http:///", "host-missing"},
        {"http://:80/", "host-missing"},
        {"http://u@/", "host-missing"},
        {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
        {"http://256.0.0.1/", "IPv4-out-of-range-part"},
        {"http://1.2.3.256/", "IPv4-out-of-range-part"},
        {"http://1.2.3.4294967296/", "IPv4-out-of-range-part"},
        {"http://a.0x/", "IPv4-non-numeric-part"},
        {"http://a%2F.com/", "domain-invalid-code-point"},
        {"http://a%zz/", "domain-invalid-code-point"},
        {"http://ex ample/", "domain-invalid-code-point"},
        {"http://exa^mple/", "domain-invalid-code-point"},
        {"http://[::1/", "IPv6-unclosed"},
        {"//h/x", "missing-scheme-non-relative-URL"},
        {"1http://h/", "missing-scheme-non-relative-URL"},
        {" \t", "missing-scheme-non-relative-URL"},
    };
    for (const auto& c : cases) {
        const auto url = shell::parse_url(c.input);
        // url-> is reached only when the parse wrongly succeeded, so the message shows the href it
        // produced.
        ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->href();
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

// These must fail rather than parse some other way; which error is named is not checked.
TEST(ParseUrl, NamesWhatItDoesNotCover) {
    for (const char* input : {"mailto:a@b", "file:///tmp/x", "http://[::1]/", "http://日本.jp/",
                              "http://xn--wgv71a.jp/"}) {
        EXPECT_FALSE(shell::parse_url(input).has_value()) << input;
    }
}

// Each part comes back in serialised form, with the scheme lower-cased, spaces percent-encoded,
// and no leading ? or #.
TEST(ParseUrl, ExposesTheParts) {
    const auto url = shell::parse_url("HTTP://u:p@127.0.0.1:8080/ui/x?t=a b#f g");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "127.0.0.1");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->path(), "/ui/x");
    EXPECT_EQ(url->query(), "t=a%20b");
    EXPECT_EQ(url->fragment(), "f%20g");

    // 80 is http's default port, so port() is empty. With no ? or #, query and fragment are empty
    // optionals rather than empty strings.
    const auto bare = shell::parse_url("http://h:80");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
}

// The token goes after ?t= unescaped and the whole text is parsed, so the parser decides. A #
// starts the fragment, tabs and newlines vanish, trailing spaces are trimmed, and query characters
// are encoded. Port 80 is left out as the default.
TEST(ServiceUiAddress, InsertsTheTokenUnescapedAndLetsTheParserDecide) {
    const struct {
        std::uint16_t port;
        std::string token;
        std::string href;
    } cases[] = {
        {8080, "abc", "http://127.0.0.1:8080/ui/?t=abc"},
        {8080, "a b", "http://127.0.0.1:8080/ui/?t=a%20b"},
        {8080, "a#b c", "http://127.0.0.1:8080/ui/?t=a#b%20c"},
        {8080, "a\tb\nc", "http://127.0.0.1:8080/ui/?t=abc"},
        {8080, "ab  ", "http://127.0.0.1:8080/ui/?t=ab"},
        {8080, "日本語", "http://127.0.0.1:8080/ui/?t=%E6%97%A5%E6%9C%AC%E8%AA%9E"},
        {8080, "\"<>`'%&x=1", "http://127.0.0.1:8080/ui/?t=%22%3C%3E`%27%&x=1"},
        {8080, "a\x7f", "http://127.0.0.1:8080/ui/?t=a%7F"},
        {8080, "/../?", "http://127.0.0.1:8080/ui/?t=/../?"},
        {80, "x", "http://127.0.0.1/ui/?t=x"},
        {65535, "x", "http://127.0.0.1:65535/ui/?t=x"},
        {1, "x", "http://127.0.0.1:1/ui/?t=x"},
    };
    for (const auto& c : cases) {
        // The third ControlInfo field shows up in none of the expected addresses.
        const auto url = shell::service_ui_address({c.port, c.token, 7});
        EXPECT_EQ(url.href(), c.href) << c.token;
        EXPECT_EQ(url.host(), "127.0.0.1");
        EXPECT_EQ(url.path(), "/ui/");
    }
}

// EXPECT_EXIT runs the call in a child process. The pattern requires standard error to be exactly
// "url: " and the error name with one newline; 70000 exceeds 65535.
TEST(RequireUrlDeathTest, EndsTheProcessWithTheParserError) {
    EXPECT_EXIT(shell::require_url("http://127.0.0.1:70000/ui/?t=x"),
                ::testing::KilledBySignal(SIGABRT), "^url: port-out-of-range\n$");
}

}  // namespace
