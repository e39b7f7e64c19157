/*
 * Tests the bridge's rules for calls from a page. It checks which kind of key a message carries,
 * and when a key together with the committed page gives local standing. It checks the order in
 * which screen() vets a message: key, then command key, then size. It checks how parse_arguments()
 * bounds nesting before it accepts JSON. Two fixed 32-character keys are passed as the local and
 * remote keys throughout, and the expected Answers are rebuilt with reject() and error() so that
 * both their text and their rejected flag can be compared.
 */
#include "bridge_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace desktop::bridge;

const std::string local_key = "0123456789abcdef0123456789abcdef";
const std::string remote_key = "fedcba9876543210fedcba9876543210";

// Turns a KeyKind into text for failure messages; none, like any value outside the enum, falls
// through to "none".
const char* name(KeyKind kind) {
    switch (kind) {
        case KeyKind::local:
            return "local";
        case KeyKind::remote:
            return "remote";
        case KeyKind::none:
            break;
    }
    return "none";
}

TEST(BridgeRules, OnlyAWholeKeyHasAKind) {
    // Each near miss differs from a key in one way: one character short, one character extra, the
    // same length with the last character changed, or both keys joined. Only an exact match has a
    // kind.
    const std::pair<std::string, KeyKind> cases[] = {
        {local_key, KeyKind::local},
        {remote_key, KeyKind::remote},
        {local_key.substr(0, local_key.size() - 1), KeyKind::none},
        {local_key + "0", KeyKind::none},
        {local_key.substr(0, local_key.size() - 1) + "0", KeyKind::none},
        {remote_key.substr(0, remote_key.size() - 1), KeyKind::none},
        {remote_key + local_key, KeyKind::none},
        {"", KeyKind::none},
    };
    for (const auto& [key, kind] : cases) {
        EXPECT_EQ(key_kind(key, local_key, remote_key), kind) << key << " should be " << name(kind);
    }
}

TEST(BridgeRules, OnlyTheLocalKeyWithTheLayersPageCommittedHasLocalStanding) {
    struct Case {
        KeyKind key;
        std::string committed;
        bool local;
    };
    // Local standing needs a local key and a committed URL whose scheme is exactly app. The host
    // does not matter, but a longer scheme, a blob: wrapper, a host named app, about:blank or an
    // empty URL all fail.
    const Case cases[] = {
        {KeyKind::local, "app://localhost/index.html", true},
        {KeyKind::local, "app://other.example/x", true},
        // The key says which document sent the call, the committed page which one the view
        // shows; either alone is not enough.
        {KeyKind::remote, "app://localhost/index.html", false},
        {KeyKind::local, "http://127.0.0.1:8080/ui/?t=x", false},
        {KeyKind::remote, "http://127.0.0.1:8080/ui/?t=x", false},
        {KeyKind::none, "app://localhost/index.html", false},
        // Nothing committed yet, and addresses that only look like the layer's.
        {KeyKind::local, "", false},
        {KeyKind::local, "about:blank", false},
        {KeyKind::local, "application://localhost/index.html", false},
        {KeyKind::local, "blob:app://localhost/0a1b", false},
        {KeyKind::local, "http://app:80/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_local_standing(c.key, c.committed), c.local)
            << name(c.key) << " key with " << c.committed << " committed";
    }
}

// A bad key is answered with reject(), and every other failure with error(). The loop compares the
// rejected flag as well as the text, so the two kinds must stay distinct.
Answer invalid_key() {
    return reject("invalid bridge key");
}
Answer not_text() {
    return error("the command key of a call must be text");
}
Answer too_long() {
    return error("the command key of a call is too long: it may hold 256 characters at most");
}
Answer too_large() {
    return error(
        "the call is too large: the command key and the JSON text of its arguments may hold "
        "1048576 characters at most");
}

// The arguments are always present and always text. When the command key is not text, its length
// is forced to 0, so such a message never carries a command length.
MessageShape shape(std::optional<std::string> key, std::size_t command_length,
                   std::size_t arguments_length, bool command_is_text = true) {
    return {.key = std::move(key),
            .command_is_text = command_is_text,
            .command_length = command_is_text ? command_length : 0,
            .arguments_given = true,
            .arguments_are_text = true,
            .arguments_length = arguments_length};
}

TEST(BridgeRules, AMessageIsScreenedKeyFirstThenItsCommandKeyThenItsSize) {
    struct Case {
        const char* what;
        MessageShape message;
        std::optional<Answer> answer;  // nothing: it passes
    };
    // The local key minus its last character: it shares a prefix with the key but is not whole.
    const std::string forged = local_key.substr(0, local_key.size() - 1);
    // Precedence example: "command key too long, too large" has a command key of max_call_length +
    // 1 and arguments of 0, so both the length check and the size check would fail, and the length
    // check must win. On the bound: 19 + (max_call_length - 19) equals the bound exactly and
    // passes, while 19 + (max_call_length - 18) is one over and fails.
    const Case cases[] = {
        {"fits", shape(local_key, 19, 2), std::nullopt},
        {"remote key fits too", shape(remote_key, 19, 2), std::nullopt},
        // Without a valid key nothing else about the message is looked at or told.
        {"no key", shape(std::nullopt, 19, 2), invalid_key()},
        {"forged key", shape(forged, 19, 2), invalid_key()},
        {"no key and too large", shape(std::nullopt, 19, max_call_length), invalid_key()},
        {"forged key and too large", shape(forged, 19, max_call_length), invalid_key()},
        {"no key and a command key too long", shape(std::nullopt, 5000, 2), invalid_key()},
        {"no key and a command key that is no text", shape(std::nullopt, 0, 2, false),
         invalid_key()},
        // Then the command key: its type, then its length, before the size of the whole call.
        {"command key no text, too large", shape(local_key, 0, max_call_length + 1, false),
         not_text()},
        {"longest command key", shape(local_key, max_command_key_length, 2), std::nullopt},
        {"command key too long", shape(local_key, max_command_key_length + 1, 2), too_long()},
        {"command key too long, too large", shape(local_key, max_call_length + 1, 0), too_long()},
        // The size bound counts the command key and the arguments together, and is inclusive.
        {"exactly the bound", shape(local_key, 19, max_call_length - 19), std::nullopt},
        {"one over the bound", shape(local_key, 19, max_call_length - 18), too_large()},
        {"arguments alone over the bound", shape(local_key, 0, max_call_length + 1), too_large()},
    };
    for (const auto& c : cases) {
        // screen() yields the kind of key on success and an Answer on failure.
        const auto screened = screen(c.message, local_key, remote_key);
        if (!c.answer) {
            // gtest evaluates a streamed message only when the assertion fails, so error() is read
            // only when there is no value.
            EXPECT_TRUE(screened.has_value()) << c.what << ": " << screened.error().text;
            continue;
        }
        // ASSERT ends the test at a case that wrongly passed, because the error() calls below need
        // a failed result.
        ASSERT_FALSE(screened.has_value()) << c.what;
        EXPECT_EQ(screened.error().text, c.answer->text) << c.what;
        EXPECT_EQ(screened.error().rejected, c.answer->rejected) << c.what;
    }
    // On success, the value says which of the two keys matched.
    EXPECT_EQ(screen(shape(local_key, 19, 2), local_key, remote_key), KeyKind::local);
    EXPECT_EQ(screen(shape(remote_key, 19, 2), local_key, remote_key), KeyKind::remote);
}

// For example, nested(3, "x") gives "[[[x]]]".
std::string nested(std::size_t depth, const std::string& inside = "") {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(BridgeRules, ArgumentsAreParsedOnlyWithinTheNestingBound) {
    const std::string too_deep = "the arguments of a call may nest 256 levels deep at most";
    const std::string not_json = "the arguments of a call must be JSON text";
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // 257 objects, each opened with {"a": and all closed by 257 braces around a 0, reach one level
    // past the bound through objects instead of arrays.
    const std::string objects_257 = [] {
        std::string text;
        for (int i = 0; i < 257; ++i) text += R"({"a":)";
        return text + "0" + std::string(257, '}');
    }();
    // Depth counts the brackets open at one moment: two sibling arrays at the bound, wrapped in
    // one more, reach bound + 1. In "\\", the backslash is escaped, so the quote after it ends the
    // string and the brackets that follow count. The four leading ']' must not push the count
    // below zero, or they would cancel four opening brackets and hide the excess. Such text
    // reports depth rather than not-JSON.
    const Case cases[] = {
        {R"({"label":"main","paths":["a","b"]})", std::nullopt},
        {nested(max_arguments_depth), std::nullopt},
        {nested(max_arguments_depth + 1), too_deep},
        {objects_257, too_deep},
        {"[" + nested(max_arguments_depth) + "," + nested(max_arguments_depth) + "]", too_deep},
        // Brackets inside strings are text, escaped quotes included.
        {nested(1, "\"" + std::string(1000, '[') + "\""), std::nullopt},
        {nested(1, R"("\"[[[[[[)" + std::string(1000, '[') + "\""), std::nullopt},
        {"[" + std::string(R"("\\",)") + nested(max_arguments_depth) + "]", too_deep},
        // Closing more than was opened is not JSON, and does not lower the count below zero.
        {"]]]]" + nested(max_arguments_depth + 1), too_deep},
        {"", not_json},
        {"{", not_json},
        {R"({"a":1,})", not_json},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_arguments(c.text);
        // Only the first 60 characters of a case go into failure output, since some cases run past
        // 1000 characters.
        const auto shown = c.text.substr(0, 60);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value()) << shown;
            EXPECT_EQ(parsed.error(), *c.error) << shown;
        } else {
            EXPECT_TRUE(parsed.has_value()) << shown << ": " << parsed.error();
        }
    }
    // On success the value is the parsed nlohmann::json document itself.
    EXPECT_EQ(parse_arguments(R"({"paths":["a"]})").value(), nlohmann::json({{"paths", {"a"}}}));
}

}  // namespace
