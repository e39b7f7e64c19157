#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// A second opinion on "is this JSON", written for the tests apart from the library that the
// control-record reader is built on, so that the two cannot agree on a wrong answer unseen. It
// follows RFC 8259's grammar to the letter, takes the text as UTF-8 (no byte-order mark, no
// ill-formed sequence) and wants every string to be Unicode text: half of a surrogate pair
// escaped alone is refused, where the RFC leaves it to the reader. Nesting lives in a vector, so
// any depth is checked without recursion.
namespace test {

class JsonText {
  public:
    /// Whether `text` is one JSON value with optional whitespace around it, and nothing else.
    static bool valid(std::string_view text) { return JsonText(text).check(); }

  private:
    explicit JsonText(std::string_view text) : s_(text) {}

    bool check() {
        std::vector<char> closers;  // what ends each container around the current point
        skip_whitespace();
        for (;;) {
            if (eat('[')) {
                skip_whitespace();
                if (!eat(']')) {
                    closers.push_back(']');
                    continue;
                }
            } else if (eat('{')) {
                skip_whitespace();
                if (!eat('}')) {
                    closers.push_back('}');
                    if (!member_name()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // A value has ended: close what ends with it, then find where the next one goes.
            for (;;) {
                skip_whitespace();
                if (closers.empty()) return i_ == s_.size();
                if (eat(',')) {
                    skip_whitespace();
                    if (closers.back() == '}' && !member_name()) return false;
                    break;
                }
                if (!eat(closers.back())) return false;
                closers.pop_back();
            }
        }
    }

    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

    bool eat(char c) {
        if (i_ == s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    bool digit(char least = '0') {
        if (i_ == s_.size() || s_[i_] < least || s_[i_] > '9') return false;
        ++i_;
        return true;
    }

    void skip_whitespace() {
        while (eat(' ') || eat('\t') || eat('\n') || eat('\r')) {
        }
    }

    bool word(std::string_view w) {
        if (!s_.substr(i_).starts_with(w)) return false;
        i_ += w.size();
        return true;
    }

    // Chosen by the first byte, so that an alternative never starts where another failed.
    bool scalar() {
        if (i_ == s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') return string();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return word("true") || word("false") || word("null");
    }

    bool member_name() {
        if (!string()) return false;
        skip_whitespace();
        if (!eat(':')) return false;
        skip_whitespace();
        return true;
    }

    bool number() {
        eat('-');
        if (!eat('0')) {
            if (!digit('1')) return false;
            while (digit()) {
            }
        }
        if (eat('.')) {
            if (!digit()) return false;
            while (digit()) {
            }
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digit()) return false;
            while (digit()) {
            }
        }
        return true;
    }

    bool string() {
        if (!eat('"')) return false;
        for (;;) {
            if (i_ == s_.size()) return false;
            const unsigned char c = at(i_);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (!escape()) return false;
            } else if (c < 0x80) {
                ++i_;
            } else if (!utf8_sequence()) {
                return false;
            }
        }
    }

    bool escape() {
        if (i_ == s_.size()) return false;
        const char c = s_[i_++];
        if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        // The first half of a pair counts only with the second half right after it.
        unsigned low = 0;
        return eat('\\') && eat('u') && hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
    }

    bool hex4(unsigned& unit) {
        if (s_.size() - i_ < 4) return false;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(v);
        }
        return true;
    }

    // One well-formed sequence of two to four bytes, by the table of allowed byte ranges: no
    // overlong form, no encoded surrogate, nothing beyond U+10FFFF.
    bool utf8_sequence() {
        const unsigned char lead = at(i_);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (s_.size() - i_ < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char b = at(i_ + k);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
        }
        i_ += length;
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace test
