#include "utf8.hpp"

namespace shell {

// Follows the table of well-formed byte sequences: the second byte's range depends on the lead
// byte, so overlong forms and surrogates show at the earliest byte that can tell.
Utf8Sequence next_utf8(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, std::nullopt};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size() || b(i) < lo || b(i) > hi) return {i, std::nullopt};
        value = (value << 6) | (b(i) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {length, value};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sequence = next_utf8(bytes);
        if (!sequence.character) return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

}  // namespace shell
