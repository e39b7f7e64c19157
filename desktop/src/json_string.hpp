#pragma once

#include <optional>
#include <string>
#include <string_view>

// A page's strings cross the bridge as JSON string literals, because JSON escapes keep every
// UTF-16 code unit of a JavaScript string: NUL, and lone surrogates, which UTF-8 cannot hold.
// On this side such a string is UTF-8 in which a lone surrogate keeps its three-byte encoding,
// so it compares unequal to every real text and still goes back to the page unchanged.
namespace desktop {

/// The text of a JSON string literal (quotes included, nothing around them); nothing when it is
/// not one. Escaped surrogate pairs become their character; a lone one keeps its own encoding.
std::optional<std::string> decode_json_string(std::string_view literal);

/// A JSON string literal of `text`. Control characters, quotes and backslashes are escaped,
/// a surrogate's encoding becomes its escape, and a byte that starts no valid sequence becomes
/// U+FFFD, so the literal is valid UTF-8 whatever `text` holds.
std::string encode_json_string(std::string_view text);

}  // namespace desktop
