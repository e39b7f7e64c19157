/*
 * Tests allow_source, which adds a source to the policy directive that governs a kind of element,
 * and prepare_page, which replaces each nonce marker with a fresh nonce and allows those nonces
 * and the page's hashes through the policy.
 */
#include "csp.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = desktop::CspHash::Kind;

TEST(Policy, ANonceNeverNarrowsWhatThePolicyAllowed) {
    struct Case {
        const char* policy;
        Kind kind;
        const char* expected;
    };
    // Every case adds 'nonce-N'. Where a new directive is needed, it copies default-src's sources
    // so that allowing the nonce takes nothing away. A policy with neither directive, or one using
    // 'unsafe-inline', is returned unchanged. Under 'none' the nonce stands alone. style-src-elem
    // and a new style-src both receive the nonce. The last case shows the output normalised: the
    // name is lowercased, surrounding spaces are trimmed and empty directives are dropped.
    const Case cases[] = {
        // No style directive: styles fall back to default-src, which the new one keeps.
        {"default-src 'self'; img-src data:", Kind::style,
         "default-src 'self'; img-src data:; style-src 'self' 'nonce-N'"},
        {"default-src 'self'", Kind::script, "default-src 'self'; script-src 'self' 'nonce-N'"},
        {"default-src 'self'; style-src https://a.example", Kind::style,
         "default-src 'self'; style-src https://a.example 'nonce-N'"},
        // Nothing restricts styles at all: adding a directive would.
        {"img-src data:", Kind::style, "img-src data:"},
        // A nonce would switch 'unsafe-inline' off.
        {"style-src 'self' 'unsafe-inline'", Kind::style, "style-src 'self' 'unsafe-inline'"},
        {"default-src 'none'", Kind::style, "default-src 'none'; style-src 'nonce-N'"},
        {"default-src 'self'; style-src-elem 'self'", Kind::style,
         "default-src 'self'; style-src-elem 'self' 'nonce-N'; style-src 'self' 'nonce-N'"},
        {"  DEFAULT-SRC 'self' ;;", Kind::style, "default-src 'self'; style-src 'self' 'nonce-N'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::allow_source(c.policy, c.kind, "'nonce-N'"), c.expected) << c.policy;
    }
}

TEST(Policy, EachMarkerGetsAFreshNonceThatThePolicyAllows) {
    int counter = 0;
    // The generator is called once per marker in document order, giving n1 and n2 to the styles
    // and n3 to the script. The style nonces join the given sha256 hash in style-src, and both new
    // directives copy default-src 'self'.
    const auto page = desktop::prepare_page(
        "<style nonce=\"__DESKTOP_STYLE_NONCE__\"></style>"
        "<style nonce=\"__DESKTOP_STYLE_NONCE__\"></style>"
        "<script nonce=\"__DESKTOP_SCRIPT_NONCE__\"></script>",
        std::string("default-src 'self'"), {{Kind::style, "'sha256-abc'"}}, true,
        [&] { return "n" + std::to_string(++counter); });
    EXPECT_EQ(page.html,
              "<style nonce=\"n1\"></style><style nonce=\"n2\"></style>"
              "<script nonce=\"n3\"></script>");
    EXPECT_EQ(page.policy,
              "default-src 'self'; style-src 'self' 'nonce-n1' 'nonce-n2' "
              "'sha256-abc'; script-src 'self' 'nonce-n3'");
}

TEST(Policy, LeftAloneWhenModificationIsOffOrThereIsNoPolicy) {
    const auto make = [] { return std::string("x"); };
    const std::string html = "<style nonce=\"__DESKTOP_STYLE_NONCE__\"></style>";
    // With modification off, the policy comes back exactly as given.
    EXPECT_EQ(
        desktop::prepare_page(html, std::string("default-src 'self'"), {}, false, make).policy,
        "default-src 'self'");
    // Without a policy the markers are still replaced, and the policy stays absent rather than
    // being created.
    const auto none = desktop::prepare_page(html, std::nullopt, {}, true, make);
    EXPECT_FALSE(none.policy);
    EXPECT_EQ(none.html, "<style nonce=\"x\"></style>");
}

}  // namespace
