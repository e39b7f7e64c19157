/*
 * Parses and prints semantic versions of the form major.minor.patch with optional pre-release and
 * build parts. Version::parse cuts off the build after the first '+', then the pre-release after
 * the first '-' of what remains, checks each with identifiers, and splits the core into three
 * numbers checked by numeric. Every failure returns a message naming the part at fault, and
 * to_string rebuilds the text from the fields.
 */
#include <charconv>

#include "desktop/context.hpp"

namespace desktop {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits only, with no leading zero except a lone "0"; from_chars can then fail only on overflow,
// as with 18446744073709551616.
std::expected<std::uint64_t, std::string> numeric(std::string_view part, std::string_view what) {
    if (part.empty()) return std::unexpected("empty " + std::string(what) + " version number");
    for (char c : part) {
        if (!is_digit(c)) {
            return std::unexpected("unexpected character in " + std::string(what) +
                                   " version number");
        }
    }
    if (part.size() > 1 && part[0] == '0') {
        return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return std::unexpected("value of " + std::string(what) + " version number exceeds 64 bits");
    }
    return value;
}

// Pre-release and build identifiers: dot-separated, non-empty, [0-9A-Za-z-]; numeric
// pre-release identifiers carry no leading zero.
std::expected<void, std::string> identifiers(std::string_view text, bool pre) {
    const std::string what = pre ? "pre-release" : "build metadata";
    if (text.empty()) return std::unexpected("empty " + what);
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const auto id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) return std::unexpected("empty identifier segment in " + what);
        bool all_digits = true;
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return std::unexpected("unexpected character in " + what);
            }
            all_digits = all_digits && is_digit(c);
        }
        // Only pre-release numbers refuse a leading zero: "01" fails in "1.0.0-01" but passes as
        // build metadata, and "0a" passes either way because it is not all digits.
        if (pre && all_digits && id.size() > 1 && id[0] == '0') {
            return std::unexpected("invalid leading zero in pre-release identifier");
        }
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
    Version v;
    auto core = text;
    // The '+' is sought first because build metadata may hold '-': in "1.0.0+a-b" the dash belongs
    // to the build and never starts a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (auto ok = identifiers(v.build, false); !ok) return std::unexpected(ok.error());
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (auto ok = identifiers(v.pre, true); !ok) return std::unexpected(ok.error());
        core = core.substr(0, dash);
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        if (i < 2 && dot == std::string_view::npos) {
            return std::unexpected(i == 0 ? "unexpected end of input while parsing minor version"
                                          : "unexpected end of input while parsing patch version");
        }
        parts[i] = i < 2 ? core.substr(0, dot) : core;
        if (i < 2) core.remove_prefix(dot + 1);
    }
    const char* names[3] = {"major", "minor", "patch"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = numeric(parts[i], names[i]);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
    }
    return v;
}

std::string Version::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // An empty pre or build is left out, which matches parse, since identifiers never accepts an
    // empty part.
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

}  // namespace desktop
