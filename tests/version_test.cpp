/*
 * Holds desktop::Version::parse to the semantic versioning grammar: each well-formed string must
 * parse to the expected fields and print back exactly as written, and each malformed one must be
 * refused.
 */
#include <gtest/gtest.h>

#include "desktop/context.hpp"

namespace {

TEST(Version, ParsesByTheSemanticVersioningRules) {
    struct Case {
        const char* text;
        desktop::Version expected;
    };
    // The last case is 2^64 − 1, the largest number a part may hold here; one more than it appears
    // among the refused strings.
    const Case cases[] = {
        {"1.0.0", {1, 0, 0, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"1.0.0-rc-1+build.5", {1, 0, 0, "rc-1", "build.5"}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        const auto v = desktop::Version::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(Version, RefusesWhatTheRulesDoNot) {
    // Refused for a wrong count of parts, leading zeros, empty identifiers, a disallowed
    // character, a prefix or sign, surrounding spaces, or overflow.
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                             "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "v1.0.0", " 1.0.0", "1.0.0 ",
                             "-1.0.0", "1.0.x", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(desktop::Version::parse(text)) << text;
    }
}

}  // namespace
