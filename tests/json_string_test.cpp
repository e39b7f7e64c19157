#include "json_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::decode_json_string;
using desktop::encode_json_string;
using namespace std::string_literals;

// A lone surrogate as it is kept on this side: its three-byte encoding.
const std::string high = "\xed\xa0\x80";  // U+D800
const std::string low = "\xed\xb0\x80";   // U+DC00

TEST(JsonString, DecodesWhatAPageSends) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("plugin:window|title")", "plugin:window|title"},
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("title\u0000tail")", "title\0tail"s},
        {R"("\u65e5本")", "日本"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
        // Lone surrogates, in either order, and a high one before a character that is no low one.
        {R"("\ud800")", high},
        {R"("x\udc00\ud800y")", "x" + low + high + "y"},
        {R"("\ud800\u0041")", high + "A"},
        // Both ends of each surrogate range, paired and alone, and their neighbours outside.
        {R"("\ud800\udc00")", "\U00010000"},
        {R"("\ud800\udfff")", "\U000103FF"},
        {R"("\udbff\udc00")", "\U0010FC00"},
        {R"("\udbff\udfff")", "\U0010FFFF"},
        {R"("\udbff")", "\xed\xaf\xbf"},
        {R"("\udfff")", "\xed\xbf\xbf"},
        {R"("\ud7ff\udc00")", "\uD7FF" + low},
        {R"("\udc00\udc00")", low + low},
        {R"("\ud800\udbff")", high + "\xed\xaf\xbf"},
        {R"("\ud800\ue000")", high + "\uE000"},
    };
    for (const auto& [literal, text] : cases) {
        EXPECT_EQ(decode_json_string(literal), text) << literal;
    }
}

TEST(JsonString, RefusesWhatIsNoStringLiteral) {
    const std::string cases[] = {
        "",
        "\"",
        "abc",
        "\"abc",
        "abc\"",
        "\"a\"b\"",
        "\"\\\"",
        "\"\\x41\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"a\nb\"",
        "\"\xff\"",
        // Raw surrogate bytes never come from JSON text; only escapes stand for them.
        "\"" + high + "\"",
    };
    for (const auto& literal : cases) EXPECT_FALSE(decode_json_string(literal)) << literal;
}

TEST(JsonString, EncodesAnyBytesAsValidJsonThatSaysTheSame) {
    const std::pair<std::string, std::string> cases[] = {
        {"Command plugin:window|title not allowed by ACL",
         R"("Command plugin:window|title not allowed by ACL")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"title\0tail\x1f"s, R"("title\u0000tail\u001f")"},
        {"日本\u2028", "\"日本\u2028\""},
        {high + "x" + low, R"("\ud800x\udc00")"},
        {"\xed\xaf\xbf\xed\xbf\xbf", R"("\udbff\udfff")"},
        {"\uD7FF\uE000", "\"\uD7FF\uE000\""},
        // Bytes that start no sequence become U+FFFD, one each.
        {"a\xff\xc3z", R"("a\ufffd\ufffdz")"},
    };
    for (const auto& [text, literal] : cases) {
        EXPECT_EQ(encode_json_string(text), literal);
    }
    // What the page sent comes back the same, whatever its code units.
    for (const std::string& text :
         {"plain"s, "nul\0"s, low + high, high + "x", "\xf0\x9f\x98\x80"s}) {
        EXPECT_EQ(decode_json_string(encode_json_string(text)), text);
    }
}

}  // namespace
