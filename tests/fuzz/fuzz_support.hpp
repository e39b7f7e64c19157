#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// What every fuzz target shares: a property check that libFuzzer reports, and a UTF-8 codec
// written apart from the shell's own so that the two can be held against each other.
namespace fuzz {

/// Ends the run with `property` named when it does not hold; libFuzzer keeps the input.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// The code points of `bytes`, or nothing when they are not well-formed UTF-8. Decodes each
/// sequence by its bit pattern and then checks the value, where the shell walks byte ranges.
inline std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u32string points;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t point;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

inline std::string encode_utf8(std::u32string_view points) {
    std::string bytes;
    for (const char32_t p : points) {
        if (p < 0x80) {
            bytes.push_back(static_cast<char>(p));
        } else if (p < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (p >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (p & 0x3F)));
        } else if (p < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (p >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((p >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (p & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (p >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((p >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((p >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (p & 0x3F)));
        }
    }
    return bytes;
}

}  // namespace fuzz
