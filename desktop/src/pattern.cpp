#include "desktop/pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "utf8.hpp"

namespace desktop {
namespace {

/// The Unicode scalar values of UTF-8 text; nothing when the bytes are not valid UTF-8
/// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8::next(text, i);
        if (!sequence) return std::nullopt;
        out.push_back(sequence->value);
        i += sequence->length;
    }
    return out;
}

bool matches_one(const PatternToken& token, char32_t c) {
    switch (token.kind) {
        case PatternToken::Kind::literal:
            return token.literal == c;
        case PatternToken::Kind::any_one:
            return true;
        case PatternToken::Kind::char_class: {
            bool inside = false;
            for (const auto& [low, high] : token.ranges) {
                if (c >= low && c <= high) {
                    inside = true;
                    break;
                }
            }
            return inside != token.negated;
        }
        case PatternToken::Kind::any_run:
            break;
    }
    return false;
}

class Compiler {
  public:
    explicit Compiler(std::u32string chars) : chars_(std::move(chars)) {}

    std::expected<std::vector<PatternToken>, std::string> run() {
        std::vector<PatternToken> tokens;
        while (pos_ < chars_.size()) {
            const char32_t c = chars_[pos_++];
            PatternToken token;
            if (c == U'*') {
                token.kind = PatternToken::Kind::any_run;
            } else if (c == U'?') {
                token.kind = PatternToken::Kind::any_one;
            } else if (c == U'[') {
                auto cls = char_class();
                if (!cls) return std::unexpected(std::move(cls.error()));
                token = std::move(*cls);
            } else if (c == U'\\') {
                auto escaped = escaped_char();
                if (!escaped) return std::unexpected(std::move(escaped.error()));
                token.literal = *escaped;
            } else {
                token.literal = c;
            }
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

  private:
    std::expected<char32_t, std::string> escaped_char() {
        if (pos_ == chars_.size()) return std::unexpected("pattern ends with a lone backslash");
        return chars_[pos_++];
    }

    /// One member of a class, the `[` already read; a backslash takes the next character as is.
    std::expected<char32_t, std::string> class_member() {
        const char32_t c = chars_[pos_++];
        if (c == U'\\') return escaped_char();
        return c;
    }

    std::expected<PatternToken, std::string> char_class() {
        PatternToken token;
        token.kind = PatternToken::Kind::char_class;
        if (pos_ < chars_.size() && (chars_[pos_] == U'!' || chars_[pos_] == U'^')) {
            token.negated = true;
            ++pos_;
        }
        // A `]` in first place cannot close the class, so it stands for itself.
        bool first = true;
        while (true) {
            if (pos_ == chars_.size()) return std::unexpected("unterminated character class");
            if (chars_[pos_] == U']' && !first) {
                ++pos_;
                return token;
            }
            first = false;
            auto low = class_member();
            if (!low) return std::unexpected(std::move(low.error()));
            char32_t high = *low;
            // `-` right before the closing `]` is a literal member, not a range.
            if (pos_ + 1 < chars_.size() && chars_[pos_] == U'-' && chars_[pos_ + 1] != U']') {
                ++pos_;
                auto end = class_member();
                if (!end) return std::unexpected(std::move(end.error()));
                high = *end;
                if (high < *low) return std::unexpected("character range out of order");
            }
            token.ranges.emplace_back(*low, high);
        }
    }

    std::u32string chars_;
    std::size_t pos_ = 0;
};

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view text) {
    auto chars = decode_utf8(text);
    if (!chars) return std::unexpected("pattern is not valid UTF-8");
    auto tokens = Compiler(std::move(*chars)).run();
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Pattern pattern;
    pattern.text_ = std::string(text);
    pattern.tokens_ = std::move(*tokens);
    return pattern;
}

bool Pattern::matches(std::string_view label) const {
    const auto chars = decode_utf8(label);
    if (!chars) return false;
    const std::u32string& s = *chars;

    // Every token but `*` takes exactly one character, so remembering only the latest `*` is
    // enough: retrying an earlier one could never reach a match the latest one misses. This keeps
    // the worst case at tokens x characters instead of exponential.
    std::size_t t = 0;
    std::size_t i = 0;
    std::optional<std::size_t> star;
    std::size_t star_resume = 0;
    while (i < s.size()) {
        if (t < tokens_.size() && tokens_[t].kind == PatternToken::Kind::any_run) {
            star = t++;
            star_resume = i;
        } else if (t < tokens_.size() && matches_one(tokens_[t], s[i])) {
            ++t;
            ++i;
        } else if (star) {
            t = *star + 1;
            i = ++star_resume;
        } else {
            return false;
        }
    }
    while (t < tokens_.size() && tokens_[t].kind == PatternToken::Kind::any_run) ++t;
    return t == tokens_.size();
}

}  // namespace desktop
