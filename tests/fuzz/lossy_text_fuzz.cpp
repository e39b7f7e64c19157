// Turning any path into UTF-8 text.
#include <algorithm>

#include "fuzz_support.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace {

// The UTF-8 bytes of U+FFFD, put in for each ill-formed part.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the longest start of `bytes` that some well-formed sequence begins with: the
// whole sequence when it is complete, else its maximal ill-formed subpart (at least one byte).
// Worked out from the range of code points that the bytes seen so far still allow.
std::size_t sequence_or_subpart(std::string_view bytes) {
    // `bytes` must not be empty; `reference_lossy_text` only calls it while bytes remain.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) length = 2;
    if ((lead & 0xF0) == 0xE0) length = 3;
    if ((lead & 0xF8) == 0xF0) length = 4;
    if (length == 0) return 1;
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Fills the unseen positions with the lowest (0x80) and the highest (0xBF) continuation byte
    // to bound the code points still possible. The bound is raised to the least value for this
    // length, so no overlong forms count, and capped at 0x10FFFF. It fails when nothing is left or
    // all that is left are surrogates. For E0 80: the span 0 to 0x3F lies below 0x800, so E0
    // stands alone.
    const auto could_continue = [&](std::size_t seen) {
        std::string low(bytes.substr(0, seen)), high(low);
        low.append(length - seen, '\x80');
        high.append(length - seen, '\xBF');
        const auto bits = [&](const std::string& s) {
            // `0x7F >> length` keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths
            // 2, 3 and 4.
            char32_t point = static_cast<unsigned char>(s[0]) & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                point = (point << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
            }
            return point;
        };
        const char32_t from = std::max(bits(low), kLeast[length]);
        const char32_t to = std::min<char32_t>(bits(high), 0x10FFFF);
        if (from > to) return false;
        return !(from >= 0xD800 && to <= 0xDFFF);
    };
    // A lead such as C0, or one whose values all exceed 0x10FFFF, is a subpart of one byte.
    if (!could_continue(1)) return 1;
    std::size_t seen = 1;
    while (seen < length && seen < bytes.size() &&
           (static_cast<unsigned char>(bytes[seen]) & 0xC0) == 0x80 && could_continue(seen + 1)) {
        ++seen;
    }
    // Less than `length` when the input ends or a byte cannot continue; the caller then decodes
    // the part, and it fails.
    return seen;
}

// Splits the input into parts as above, keeps each part that decodes, and replaces every other
// part with one U+FFFD.
std::string reference_lossy_text(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::size_t n = sequence_or_subpart(bytes);
        const auto part = bytes.substr(0, n);
        text += fuzz::decode_utf8(part) ? part : kReplacement;
        bytes.remove_prefix(n);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text_of(data, size);
    const std::string text = shell::lossy_text(input);
    const bool input_valid = fuzz::decode_utf8(input).has_value();
    fuzz::require(fuzz::decode_utf8(text).has_value(), "the text is valid UTF-8");
    fuzz::require(shell::is_valid_utf8(input) == input_valid,
                  "is_valid_utf8 agrees with an independent decoder");
    if (input_valid) fuzz::require(text == input, "valid UTF-8 passes unchanged");
    // At worst every byte becomes a three-byte U+FFFD.
    fuzz::require(text.size() <= 3 * input.size(), "the text is at most three times the bytes");
    fuzz::require(text == reference_lossy_text(input),
                  "each maximal ill-formed subpart becomes one U+FFFD");
    return 0;
}
