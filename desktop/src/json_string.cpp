/*
 * Converts between JSON string literals and UTF-8 text. Decoding walks the body between the
 * quotes: it copies plain UTF-8 sequences, interprets escapes, and joins escaped surrogate pairs
 * into one character before utf8::append writes it. Encoding walks the text with surrogates
 * allowed and escapes quotes, backslashes, control characters and surrogates, while other
 * sequences are copied unchanged.
 */
#include "json_string.hpp"

#include <cstdio>

#include "utf8.hpp"

namespace desktop {
namespace {

std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    // Exactly four hex digits of either case must follow `at`; for example, "00E9" gives 0xE9, and
    // fewer than four remaining characters or any non-digit gives nothing.
    if (text.size() < at + 4) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void append_escape(std::string& out, char32_t unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

}  // namespace

std::optional<std::string> decode_json_string(std::string_view literal) {
    // A lone `"` fails the size check, so the shortest accepted literal is `""`, which decodes to
    // the empty string.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        // JSON forbids an unescaped quote or control character inside a literal, so either rejects
        // it.
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c != '\\') {
            const auto sequence = utf8::next(body, i);
            if (!sequence) return std::nullopt;
            out.append(body.substr(i, sequence->length));
            i += sequence->length;
            continue;
        }
        // A backslash as the body's last byte has no escape kind after it.
        if (i + 1 == body.size()) return std::nullopt;
        const char kind = body[i + 1];
        i += 2;
        switch (kind) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case '/':
                out += '/';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        auto unit = hex4(body, i);
        if (!unit) return std::nullopt;
        i += 4;
        if (is_high_surrogate(*unit) && body.substr(i, 2) == "\\u") {
            if (const auto low = hex4(body, i + 2); low && is_low_surrogate(*low)) {
                *unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                i += 6;
            }
        }
        utf8::append(out, *unit);
    }
    return out;
}

std::string encode_json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8::next(text, i, /*surrogates=*/true);
        if (!sequence) {
            // Each byte that starts no valid sequence becomes one U+FFFD escape, and the scan
            // moves on by a single byte.
            out += "\\ufffd";
            ++i;
            continue;
        }
        const char32_t c = sequence->value;
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
            append_escape(out, c);
        } else {
            out.append(text.substr(i, sequence->length));
        }
        i += sequence->length;
    }
    return out + "\"";
}

}  // namespace desktop
