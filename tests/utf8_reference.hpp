#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A second opinion on UTF-8 for holding a decoder to every short byte sequence, built apart from
// the decoders it judges: nothing here decodes. An encoder written from the bit patterns of the
// encoding forms encodes every code point that is to be accepted, and what a decoder must make
// of a sequence follows from that set alone: the encoding that starts it, or else its maximal
// ill-formed subpart (its longest start that begins some encoding, at least one byte).
namespace test::utf8 {

/// The encoding form of `c`, by bit patterns alone: no range is checked.
inline std::string encode(char32_t c) {
    const auto byte = [](char32_t b) { return static_cast<char>(b); };
    if (c < 0x80) return {byte(c)};
    if (c < 0x800) return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
    if (c < 0x10000) {
        return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
    }
    return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
            byte(0x80 | (c & 0x3F))};
}

/// What a decoder must make of a sequence: the length and character of the encoding that
/// starts it, or the length of its maximal ill-formed subpart and no character.
struct Start {
    std::size_t length = 0;
    std::optional<char32_t> character;
    bool operator==(const Start&) const = default;
};

/// The bytes in hex, for messages: "e0 80 80".
inline std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[static_cast<unsigned char>(b) >> 4];
        out += digits[static_cast<unsigned char>(b) & 15];
    }
    return out;
}

inline std::string to_string(const Start& start) {
    char character[16] = "no character";
    if (start.character) {
        std::snprintf(character, sizeof character, "U+%04X",
                      static_cast<unsigned>(*start.character));
    }
    return std::to_string(start.length) + " bytes of " + character;
}

class Reference {
  public:
    /// The encodings of U+0000 to U+10FFFF, the surrogates U+D800 to U+DFFF only when asked for.
    explicit Reference(bool with_surrogates = false) {
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (is_surrogate(c) && !with_surrogates) continue;
            const std::string bytes = encode(c);
            std::uint32_t k = 0;
            for (std::size_t n = 1; n <= std::min<std::size_t>(bytes.size(), 3); ++n) {
                k = (k << 8) | static_cast<unsigned char>(bytes[n - 1]);
                // Code points in order give the starts of their encodings in order, a start that
                // several share side by side: each is kept once, and the list stays sorted.
                auto& list = begins_[n];
                if (!list.empty() && list.back().key == k) continue;
                list.push_back({k, n == bytes.size() ? std::optional(c) : std::nullopt});
            }
        }
    }

    /// Calls `check(bytes, start)` for every sequence of one or two bytes; for every sequence of
    /// three whose first byte begins an encoding without completing it; for the other sequences
    /// of three, those whose last byte is one at the edge of a range of the encoding forms (a
    /// decoder settled by the first byte must not read on, and the edges show one that does);
    /// and for the sequences of four made of such bytes around the four-byte forms.
    template <class Check>
    void for_each_short_sequence(Check check) const {
        std::array<bool, 256> edge{};
        for (const unsigned char b : edges) edge[b] = true;
        char bytes[3] = {};
        const std::string_view one(bytes, 1), two(bytes, 2), three(bytes, 3);
        for (unsigned b0 = 0; b0 < 256; ++b0) {
            bytes[0] = static_cast<char>(b0);
            const Step after_one = step(one);
            check(one, after_one.start);
            for (unsigned b1 = 0; b1 < 256; ++b1) {
                bytes[1] = static_cast<char>(b1);
                const Step after_two = after_one.open ? step(two) : after_one;
                check(two, after_two.start);
                for (unsigned b2 = 0; b2 < 256; ++b2) {
                    if (!after_one.open && !edge[b2]) continue;
                    bytes[2] = static_cast<char>(b2);
                    // Most sequences are settled by their first bytes; a third changes nothing.
                    check(three, after_two.open ? step(three).start : after_two.start);
                }
            }
        }
        for (const unsigned char b0 : edges) {
            for (const unsigned char b1 : edges) {
                for (const unsigned char b2 : edges) {
                    for (const unsigned char b3 : edges) {
                        const std::string four{static_cast<char>(b0), static_cast<char>(b1),
                                               static_cast<char>(b2), static_cast<char>(b3)};
                        check(std::string_view(four), start(four));
                    }
                }
            }
        }
    }

    /// What a decoder must make of `bytes`, one to four of them.
    Start start(std::string_view bytes) const {
        Step at{};
        for (std::size_t n = 1; n <= bytes.size() && at.open; ++n) {
            at = step(bytes.substr(0, n));
        }
        return at.start;
    }

  private:
    // The bytes at the ends of the ranges that the encoding forms give each position, and their
    // neighbours outside them.
    static constexpr unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                              0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                              0xEF, 0xF0, 0xF4, 0xF5, 0xFF};

    // The first bytes of an encoding, and its character when they are all of it.
    struct Begins {
        std::uint32_t key;
        std::optional<char32_t> character;
    };

    // What is known after a sequence's first bytes: what a decoder must make of them, and
    // whether more bytes could still change that (they begin an encoding without completing it).
    struct Step {
        Start start;
        bool open = true;
    };

    static bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

    static std::uint32_t key(std::string_view bytes) {
        std::uint32_t k = 0;
        for (const char b : bytes) k = (k << 8) | static_cast<unsigned char>(b);
        return k;
    }

    // For `bytes` whose bytes but the last begin an encoding.
    Step step(std::string_view bytes) const {
        const std::size_t n = bytes.size();
        if (n == 4) {
            const auto c = four_byte_character(bytes);
            return {{c ? n : n - 1, c}, false};
        }
        const auto& list = begins_[n];
        const auto at = std::lower_bound(
            list.begin(), list.end(), key(bytes),
            [](const Begins& begins, std::uint32_t wanted) { return begins.key < wanted; });
        if (at != list.end() && at->key == key(bytes)) {
            return {{n, at->character}, !at->character};
        }
        return {{std::max<std::size_t>(n - 1, 1), std::nullopt}, false};
    }

    // The four-byte encodings are too many to keep; they rise with their code points, so the one
    // that matches is found by halving the range.
    static std::optional<char32_t> four_byte_character(std::string_view bytes) {
        const std::uint32_t wanted = key(bytes);
        char32_t low = 0x10000, high = 0x110000;
        while (low < high) {
            const char32_t middle = low + (high - low) / 2;
            if (key(encode(middle)) < wanted) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low < 0x110000 && key(encode(low)) == wanted) return low;
        return std::nullopt;
    }

    // Sorted by key, for one to three bytes; the bytes are read as a number, the first highest.
    std::array<std::vector<Begins>, 4> begins_;
};

}  // namespace test::utf8
