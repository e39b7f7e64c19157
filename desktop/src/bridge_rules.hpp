#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// What the page bridge decides about a message before any command sees it. Each decision is a
// function of plain values, so each can be proved on its own; the backend only gathers the
// values from the engine and passes the answer back.
//
// The checks run in an order that keeps a page's cost to the engine's copy of its message: the
// key first, then the command key's type and length, then the size of the whole call, then the
// access check, and only then, for a command that reads them, the arguments.
namespace desktop {

/// The layer's own scheme, under which it serves the application's pages (the local origin).
inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_origin = "app://localhost";

}  // namespace desktop

namespace desktop::bridge {

/// The command key and the JSON text of a call's arguments together hold at most this many
/// UTF-16 code units. Commands take small arguments.
inline constexpr std::size_t max_call_length = std::size_t{1} << 20;

/// No command key comes near this length (the longest has 41 characters); a longer one is
/// refused without being read, since a refusal that named it would cost its length again.
inline constexpr std::size_t max_command_key_length = 256;

/// Commands take flat arguments; a few levels are all any of them reads.
inline constexpr std::size_t max_arguments_depth = 256;

/// The bridge keys are 32 characters; a longer text is no key and is not copied to be compared.
inline constexpr std::size_t max_key_length = 64;

/// Which kind of document was given the key a message carries.
enum class KeyKind { none, local, remote };

/// The kind of `key`: only the whole of one of the two keys counts, never a part of one.
KeyKind key_kind(std::string_view key, std::string_view local_key, std::string_view remote_key);

/// Whether a call has the standing of the layer's own pages: it carries the key that only
/// documents of the layer's scheme are given, and the view last committed such a document.
/// `committed_uri` is the address of the document the view last committed, never one that it
/// is loading.
bool has_local_standing(KeyKind key, std::string_view committed_uri);

/// What a message looks like, read without copying what it carries.
struct MessageShape {
    std::optional<std::string> key;  // only when it is text of at most max_key_length
    bool command_is_text = false;
    std::size_t command_length = 0;  // in UTF-16 code units, when text
    bool arguments_given = false;
    bool arguments_are_text = false;
    std::size_t arguments_length = 0;  // in UTF-16 code units, when text
};

/// The reply to a message: for a message with a valid key, the JSON text of `{ok}` or
/// `{error}`, which the page's bridge script turns into a value or an Error; for a message that
/// no bridge script of this layer sent, a plain rejection with its text.
struct Answer {
    std::string text;
    bool rejected = false;
};

Answer ok(const std::string& value_json);
Answer error(std::string_view text);
Answer reject(std::string text);

/// The checks on a message's shape, in order: its key, its command key's type and length, and
/// the size of the call. The key's kind when the message passes them all; else the answer.
std::expected<KeyKind, Answer> screen(const MessageShape& shape, std::string_view local_key,
                                      std::string_view remote_key);

/// Whether `command` reads its arguments. The layer's internal channel-data command reads none,
/// and every page may call it, so its arguments are never read at all.
bool reads_arguments(std::string_view command);

/// A call's arguments from their JSON text, nested at most max_arguments_depth levels deep.
std::expected<nlohmann::json, std::string> parse_arguments(std::string_view text);

/// The answers that name a bound, as the page's bridge script also tells them.
std::string too_large_text();

}  // namespace desktop::bridge
