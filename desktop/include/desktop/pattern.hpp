#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

/// One element of a compiled label pattern.
struct PatternToken {
    enum class Kind { literal, any_one, any_run, char_class };
    Kind kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;                               // char_class only: `[!...]`, `[^...]`
    std::vector<std::pair<char32_t, char32_t>> ranges;  // char_class only, inclusive
};

/// A wildcard pattern over labels: `*` matches any run of characters, `?` one character,
/// `[abc]`, `[a-z]` and `[!a-z]` (or `[^a-z]`) one character of (or not of) a class; a `]` first in
/// a class is a member, a backslash takes the next character literally, everything else is literal.
/// Characters are Unicode scalar values of UTF-8 text; matching is whole-label and case-sensitive,
/// and takes at most (pattern length x label length) steps.
/// Compiling fails on text that is not UTF-8, an unterminated class, a range whose ends are out of
/// order and a trailing lone backslash. A label that is not UTF-8 matches nothing.
class Pattern {
  public:
    static std::expected<Pattern, std::string> compile(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

  private:
    Pattern() = default;
    std::string text_;
    std::vector<PatternToken> tokens_;
};

}  // namespace desktop
