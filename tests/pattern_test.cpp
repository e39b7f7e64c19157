#include "desktop/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::Pattern;

Pattern compiled(std::string_view text) {
    auto pattern = Pattern::compile(text);
    EXPECT_TRUE(pattern.has_value()) << text << ": " << pattern.error();
    return *std::move(pattern);
}

struct MatchCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

TEST(PatternMatch, DecidesWholeLabel) {
    const MatchCase cases[] = {
        // Literal text is compared whole and with case.
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"", "a", false},
        // `*` takes any run, the empty one included.
        {"*", "", true},
        {"*", "anything/at all", true},
        {"main*", "main", true},
        {"main*", "main-2", true},
        {"*main", "the main", true},
        {"m*n", "mn", true},
        {"m*n", "mxyzn", true},
        {"m*n", "mxyz", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXcYb", false},
        {"**", "x", true},
        // `?` takes exactly one character.
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"ma?n", "maiin", false},
        {"?", "", false},
        // Classes, ranges and their negations.
        {"w[abc]", "wb", true},
        {"w[abc]", "wd", false},
        {"w[a-c]", "wc", true},
        {"w[a-c]", "wC", false},
        {"w[!a-c]", "wd", true},
        {"w[!a-c]", "wa", false},
        {"w[^a-c]", "wd", true},
        {"w[^a-c]", "wb", false},
        {"w[!a-c]", "w", false},
        {"[0-9a-f]x", "ex", true},
        {"[]]", "]", true},
        {"[]a]", "a", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[a-]", "b", false},
        // A backslash makes the next character literal, inside a class too.
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"\\?", "?", true},
        {"\\?", "x", false},
        {"\\[x]", "[x]", true},
        {"\\\\", "\\", true},
        {"[\\]]", "]", true},
        {"[a\\-z]", "-", true},
        {"[a\\-z]", "m", false},
        {"]", "]", true},
        // Characters are scalar values, not bytes.
        {"窓?", "窓口", true},
        {"?", "é", true},
        {"??", "é", false},
        {"[あ-ん]", "か", true},
        {"[あ-ん]", "カ", false},
        {"[!あ]", "😀", true},
        {"*😀", "face 😀", true},
        // Text that is not UTF-8 is no label at all.
        {"*", "\xff", false},
        {"?", "\xc3", false},
        {"??", "\xc0\xaf", false},
        {"*", "\xed\xa0\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compiled(c.pattern).matches(c.label), c.matches)
            << "pattern " << c.pattern << " label " << c.label;
    }
}

TEST(PatternCompile, KeepsItsTextAndEachPartMeansOneThing) {
    // A literal, a negated class, any one character, an escaped star, a non-ASCII literal and
    // any run, in that order.
    const auto pattern = compiled("m[!a-c]?\\*é*");
    EXPECT_EQ(pattern.text(), "m[!a-c]?\\*é*");
    const std::pair<std::string_view, bool> labels[] = {
        {"mdx*é", true},   {"mzz*é and more", true}, {"mdx*e", false}, {"mbx*é", false},
        {"mdxx*é", false}, {"mdé", false},           {"Mdx*é", false}, {"md*é", false},
    };
    for (const auto& [label, matches] : labels) {
        EXPECT_EQ(pattern.matches(label), matches) << label;
    }
}

TEST(PatternCompile, RefusesMalformedText) {
    for (std::string_view text :
         {"[abc", "[", "[!", "[]", "[!]", "a[b-", "[a\\]", "[z-a]", "abc\\", "\xff", "a\xc3",
          "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(Pattern::compile(text).has_value()) << text;
    }
}

// These would take exponential time with naive backtracking; here they must simply finish.
TEST(PatternMatch, PathologicalPatternsStayLinear) {
    const std::string many_a(20000, 'a');
    EXPECT_FALSE(compiled("a*a*a*a*a*b").matches(many_a));
    EXPECT_TRUE(compiled("a*a*a*a*a*a").matches(many_a));

    std::string stars;
    for (int i = 0; i < 50; ++i) stars += "*a";
    EXPECT_FALSE(compiled(stars + "*b").matches(many_a));
    EXPECT_TRUE(compiled(stars + "*").matches(many_a));
    EXPECT_FALSE(compiled("*?*?*?*?*?*?*?*?*?*?*b").matches(many_a));
}

}  // namespace
