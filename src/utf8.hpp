#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// UTF-8 as the shell reads it: the one decoder behind its check of environment text, its lossy
// text of paths and its trimming of white space.
namespace shell {

/// The sequence at the start of `bytes`, which is not empty. A well-formed one gives its length
/// and its character; a broken one (overlong forms and surrogates included) gives the length of
/// its maximal ill-formed subpart, the part that one U+FFFD replaces, and no character.
struct Utf8Sequence {
    std::size_t length = 0;
    std::optional<char32_t> character;
};
Utf8Sequence next_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace shell
