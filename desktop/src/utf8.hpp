#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as the layer reads it: labels and patterns, and the strings of pages, which may hold
// lone surrogates that only JavaScript allows.
namespace desktop::utf8 {

struct Sequence {
    char32_t value = 0;
    std::size_t length = 0;
};

/// The character whose encoding starts at `at`; nothing when the bytes there are not a valid
/// sequence (overlong forms, values past U+10FFFF, cut-off sequences). A surrogate's encoding is
/// accepted only when `surrogates` is set: that is how a page's lone surrogate travels in bytes.
std::optional<Sequence> next(std::string_view text, std::size_t at, bool surrogates = false);

/// Appends the encoding of `value`, a surrogate included.
void append(std::string& out, char32_t value);

}  // namespace desktop::utf8
