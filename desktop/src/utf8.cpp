/*
 * Decodes and encodes single UTF-8 characters: next reads one sequence at a byte offset, returning
 * its value and byte count or nothing when the bytes are malformed, while append writes the
 * encoding of a value without checking its range.
 */
#include "utf8.hpp"

namespace desktop::utf8 {

std::optional<Sequence> next(std::string_view text, std::size_t at, bool surrogates) {
    // `at` must lie inside `text`, since the lead byte is read without a bounds check.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return Sequence{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Cut-off input: with two bytes left at `at` and a three-byte lead, this refuses before
    // reading past the end.
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // Overlong forms fail the minimum: C0 80 decodes to 0 with length 2, below 0x80.
    if (value < minimum || value > 0x10FFFF || (surrogate && !surrogates)) return std::nullopt;
    return Sequence{value, length};
}

void append(std::string& out, char32_t value) {
    const auto byte = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
    if (value < 0x80) {
        byte(value);
    } else if (value < 0x800) {
        byte(0xC0 | (value >> 6));
        byte(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        byte(0xE0 | (value >> 12));
        byte(0x80 | ((value >> 6) & 0x3F));
        byte(0x80 | (value & 0x3F));
    } else {
        byte(0xF0 | (value >> 18));
        byte(0x80 | ((value >> 12) & 0x3F));
        byte(0x80 | ((value >> 6) & 0x3F));
        byte(0x80 | (value & 0x3F));
    }
}

}  // namespace desktop::utf8
