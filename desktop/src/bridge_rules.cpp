/*
 * Implements the bridge's checks on a message, each computed from plain values. screen runs the
 * key, command-key and size checks in the header's order and yields the key's kind or a ready
 * Answer. reads_arguments and parse_arguments then decide whether and how the arguments become
 * JSON, and nesting_depth guards the parser. ok, error and reject build the replies.
 */
#include "bridge_rules.hpp"

#include "desktop/acl.hpp"
#include "json_string.hpp"

namespace desktop::bridge {
namespace {

/// The deepest nesting of arrays and objects in JSON text, counting stopped once past `limit`.
/// Brackets inside strings do not count; text that is not JSON is left for the parser to refuse.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // A backslash escapes exactly one following character, so an escaped quote does not
            // end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Depth rises one level at a time, so when the scan stops here the result is exactly
            // limit plus one and the rest of the text is not read.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

KeyKind key_kind(std::string_view key, std::string_view local_key, std::string_view remote_key) {
    // Only whole-text equality counts: a prefix or extension of a key gives none.
    if (key == local_key) return KeyKind::local;
    if (key == remote_key) return KeyKind::remote;
    return KeyKind::none;
}

bool has_local_standing(KeyKind key, std::string_view committed_uri) {
    return key == KeyKind::local && committed_uri.starts_with(app_scheme) &&
           committed_uri.substr(std::string_view(app_scheme).size()).starts_with(':');
}

Answer ok(const std::string& value_json) {
    // value_json is inserted unescaped, so it must already be JSON text; error, by contrast,
    // encodes its text as a JSON string.
    return {R"({"ok":)" + value_json + "}"};
}
Answer error(std::string_view text) {
    return {R"({"error":)" + encode_json_string(text) + "}"};
}
Answer reject(std::string text) {
    return {std::move(text), true};
}

std::string too_large_text() {
    return "the call is too large: the command key and the JSON text of its arguments may hold " +
           std::to_string(max_call_length) + " characters at most";
}

std::expected<KeyKind, Answer> screen(const MessageShape& shape, std::string_view local_key,
                                      std::string_view remote_key) {
    // The key goes first: a message that no bridge script sent is told nothing else about itself.
    const auto kind = shape.key ? key_kind(*shape.key, local_key, remote_key) : KeyKind::none;
    if (kind == KeyKind::none) return std::unexpected(reject("invalid bridge key"));
    if (!shape.command_is_text) {
        return std::unexpected(error("the command key of a call must be text"));
    }
    if (shape.command_length > max_command_key_length) {
        return std::unexpected(error("the command key of a call is too long: it may hold " +
                                     std::to_string(max_command_key_length) +
                                     " characters at most"));
    }
    if (shape.command_length + shape.arguments_length > max_call_length) {
        return std::unexpected(error(too_large_text()));
    }
    return kind;
}

bool reads_arguments(std::string_view command) {
    return command != acl::fetch_channel_data_key;
}

std::expected<nlohmann::json, std::string> parse_arguments(std::string_view text) {
    // The depth check runs before parsing, so deeply nested text never reaches the parser; shallow
    // but malformed text is left for the parse below.
    if (nesting_depth(text, max_arguments_depth) > max_arguments_depth) {
        return std::unexpected("the arguments of a call may nest " +
                               std::to_string(max_arguments_depth) + " levels deep at most");
    }
    // With exceptions off, nlohmann returns a discarded value on invalid text instead of throwing.
    auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded())
        return std::unexpected(std::string("the arguments of a call must be JSON text"));
    return args;
}

}  // namespace desktop::bridge
