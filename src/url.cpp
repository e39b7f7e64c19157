/*
 * Parses absolute URLs of the special schemes into Url objects and writes them back out as text.
 * The raw text is first trimmed and stripped by preprocess. UrlParser::parse then walks it byte by
 * byte through a state machine (scheme, authority, host, port, path, query, fragment) and, as a
 * friend, fills Url's private fields. Helper functions percent-encode each part with its own set,
 * decode and check hosts, and rewrite IPv4 forms as dotted decimal. Url::href joins the stored
 * parts again, and require_url turns a parse failure into an immediate abort.
 */
#include "url.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "paths.hpp"

namespace shell {
namespace {

using Failure = std::unexpected<std::string>;

// The parser walks bytes of UTF-8 text. Every delimiter it looks for is ASCII, and every
// percent-encode set holds all bytes above 0x7E, so encoding byte by byte gives the same
// result as encoding each code point's UTF-8 bytes.
constexpr int kEnd = -1;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
char lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Gives -1 for anything that is not a hex digit. parse_ipv4_number also uses this value as a digit
// check, comparing it against the radix.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The percent-encode sets, each the one before it plus a few more.
bool in_c0_control_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Bytes outside the set are copied as they are. Bytes inside it become '%' and two upper-case hex
// digits taken from the high and low nibble: a space (0x20) becomes "%20".
void percent_encode(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

// A '%' that is not followed by two hex digits is kept literally, so "%zz" stays "%zz". A decoded
// byte can be any value, including '/', which is why parse_host checks for forbidden characters
// only after decoding.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// This list also decides which schemes the parser accepts: the scheme state rejects any scheme
// that has no entry here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Always returns at least one part: "" gives [""] and "a." gives ["a", ""]. Callers rely on this
// when they take back() without checking for emptiness.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// A part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values beyond 32 bits saturate: they are out of range whatever their size.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // "0x7f", "0177" and "127" all give 127. A lone "0" stays decimal, and "09" fails because 9 is
    // not an octal digit.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : s) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Capping at 2^40 keeps value * 16 + 15 well inside 64 bits. Every capped value still
        // fails the range checks in parse_ipv4.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// One trailing dot is ignored. An all-decimal last label counts even when it is not valid octal,
// so "a.09" counts here and then fails in parse_ipv4 with IPv4-non-numeric-part. "example.com"
// does not count.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Failure("IPv4-too-many-parts");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return Failure("IPv4-non-numeric-part");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return Failure("IPv4-out-of-range-part");
    }
    // The last number fills all the bytes that the earlier parts leave free. With n parts it must
    // be below 256^(5-n): for "127.1" it must be below 2^24.
    if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) {
        return Failure("IPv4-out-of-range-part");
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) text.push_back('.');
    }
    return text;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    return c <= 0x1F || c == 0x7F ||
           kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Decoding comes first, then lower-casing, then the checks, so "%41" becomes "a" and "a%2Fb" fails
// with domain-invalid-code-point. Every host this returns is ASCII, contains no "xn--" label, and
// is not empty.
std::expected<std::string, std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return Failure("IPv6-unclosed");
        return Failure("IPv6 hosts are not supported");
    }
    std::string domain = percent_decode(input);
    // Beyond ASCII, domain-to-ASCII needs the IDNA mapping tables, which the shell has no use
    // for: its one address names 127.0.0.1.
    for (char& c : domain) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return Failure("non-ASCII hosts are not supported");
        c = lower(c);
    }
    for (const auto label : split(domain, '.')) {
        if (label.starts_with("xn--")) return Failure("non-ASCII hosts are not supported");
    }
    if (domain.empty()) return Failure("domain-to-ASCII");
    for (const char c : domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return Failure("domain-invalid-code-point");
        }
    }
    // Once the last label looks numeric, the whole host must be a valid IPv4 address; "a.1" fails
    // with IPv4-non-numeric-part.
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
    // The longest spelling, "%2e%2e", is six bytes long. The folding makes "%2E%2e" match as well.
    if (s.size() < 2 || s.size() > 6) return false;
    std::string folded;
    for (const char c : s) folded.push_back(lower(c));
    return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string preprocess(std::string_view raw) {
    const std::string text = lossy_text(raw);
    std::string_view s = text;
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace

// A friend of Url, so that parse can write Url's private fields directly.
class UrlParser {
  public:
    static std::expected<Url, std::string> parse(std::string_view raw) {
        enum class State {
            scheme_start,
            scheme,
            special_authority_slashes,
            special_authority_ignore_slashes,
            authority,
            host,
            port,
            path_start,
            path,
            query,
            fragment,
        };
        const std::string input = preprocess(raw);
        const auto size = static_cast<std::ptrdiff_t>(input.size());
        Url url;
        State state = State::scheme_start;
        std::string buffer;
        // These flags persist across every '@' in the authority, so only the first ':' among all
        // the userinfo bytes separates the username from the password.
        bool at_sign_seen = false;
        bool inside_brackets = false;
        bool password_token_seen = false;

        for (std::ptrdiff_t p = 0;; ++p) {
            // The unsigned char cast keeps bytes above 0x7F positive, so no byte can be mistaken
            // for kEnd.
            const int c = p < size ? static_cast<unsigned char>(input[p]) : kEnd;
            // Ends the authority, the host or the port.
            const bool end_of_authority =
                c == kEnd || c == '/' || c == '?' || c == '#' || c == '\\';
            switch (state) {
                case State::scheme_start:
                    if (!is_alpha(c)) return Failure("missing-scheme-non-relative-URL");
                    buffer.push_back(lower(c));
                    state = State::scheme;
                    break;

                case State::scheme:
                    if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                        buffer.push_back(lower(c));
                    } else if (c == ':') {
                        url.scheme_ = std::move(buffer);
                        buffer.clear();
                        // Any scheme outside the special ones ends the parse here.
                        if (!default_port(url.scheme_)) {
                            return Failure("unsupported scheme \"" + url.scheme_ + "\"");
                        }
                        state = State::special_authority_slashes;
                    } else {
                        return Failure("missing-scheme-non-relative-URL");
                    }
                    break;

                case State::special_authority_slashes:
                    state = State::special_authority_ignore_slashes;
                    if (c == '/' && p + 1 < size && input[p + 1] == '/') {
                        ++p;
                    } else {
                        --p;
                    }
                    break;

                case State::special_authority_ignore_slashes:
                    if (c != '/' && c != '\\') {
                        state = State::authority;
                        --p;
                    }
                    break;

                case State::authority:
                    if (c == '@') {
                        // A later '@' makes the earlier one part of the userinfo: in "a@b@h", the
                        // buffer "b" becomes "%40b", so the username is "a%40b".
                        if (at_sign_seen) buffer.insert(0, "%40");
                        at_sign_seen = true;
                        for (const char b : buffer) {
                            if (b == ':' && !password_token_seen) {
                                password_token_seen = true;
                                continue;
                            }
                            percent_encode(password_token_seen ? url.password_ : url.username_,
                                           static_cast<unsigned char>(b), in_userinfo_set);
                        }
                        buffer.clear();
                    } else if (end_of_authority) {
                        if (at_sign_seen && buffer.empty()) return Failure("host-missing");
                        // Rewinds to the first buffered byte so that the host state reads it
                        // again. With buffer "h" at '/', p drops by 2, and the loop's ++p lands
                        // back on 'h'.
                        p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                        buffer.clear();
                        state = State::host;
                    } else {
                        buffer.push_back(static_cast<char>(c));
                    }
                    break;

                case State::host:
                    // The bracket flag keeps a ':' inside "[...]" from starting the port, and
                    // parse_host then rejects the bracketed host.
                    if ((c == ':' && !inside_brackets) || end_of_authority) {
                        if (buffer.empty()) return Failure("host-missing");
                        auto host = parse_host(buffer);
                        if (!host) return Failure(host.error());
                        url.host_ = std::move(*host);
                        buffer.clear();
                        if (c == ':') {
                            state = State::port;
                        } else {
                            state = State::path_start;
                            --p;
                        }
                    } else {
                        if (c == '[') inside_brackets = true;
                        if (c == ']') inside_brackets = false;
                        buffer.push_back(static_cast<char>(c));
                    }
                    break;

                case State::port:
                    if (is_digit(c)) {
                        buffer.push_back(static_cast<char>(c));
                    } else if (end_of_authority) {
                        if (!buffer.empty()) {
                            std::uint32_t port = 0;
                            for (const char d : buffer) {
                                // The check after each digit stops the sum before it can wrap:
                                // "70000" fails at its fifth digit.
                                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                                if (port > 0xFFFF) return Failure("port-out-of-range");
                            }
                            if (port == default_port(url.scheme_)) {
                                url.port_.reset();
                            } else {
                                url.port_ = static_cast<std::uint16_t>(port);
                            }
                            buffer.clear();
                        }
                        state = State::path_start;
                        --p;
                    } else {
                        return Failure("port-invalid");
                    }
                    break;

                case State::path_start:
                    state = State::path;
                    // A special URL's path always begins after one slash. Without one, the byte is
                    // read again as the start of the first segment.
                    if (c != '/' && c != '\\') --p;
                    break;

                case State::path:
                    if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                        const bool slash = c == '/' || c == '\\';
                        // ".." removes the last segment and, at the end of the path, leaves an
                        // empty one: "/a/.." gives "/". A lone "." at the end likewise leaves
                        // "/a/" for "/a/.".
                        if (is_double_dot(buffer)) {
                            if (!url.path_.empty()) url.path_.pop_back();
                            if (!slash) url.path_.emplace_back();
                        } else if (is_single_dot(buffer)) {
                            if (!slash) url.path_.emplace_back();
                        } else {
                            url.path_.push_back(std::move(buffer));
                        }
                        buffer.clear();
                        if (c == '?') {
                            url.query_.emplace();
                            state = State::query;
                        } else if (c == '#') {
                            url.fragment_.emplace();
                            state = State::fragment;
                        }
                    } else {
                        percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
                    }
                    break;

                case State::query:
                    // The query is collected raw and encoded only when it ends, using the
                    // special-query set, which also encodes '\''.
                    if (c == '#' || c == kEnd) {
                        for (const char b : buffer) {
                            percent_encode(*url.query_, static_cast<unsigned char>(b),
                                           in_special_query_set);
                        }
                        buffer.clear();
                        if (c == '#') {
                            url.fragment_.emplace();
                            state = State::fragment;
                        }
                    } else {
                        buffer.push_back(static_cast<char>(c));
                    }
                    break;

                case State::fragment:
                    if (c != kEnd) {
                        percent_encode(*url.fragment_, static_cast<unsigned char>(c),
                                       in_fragment_set);
                    }
                    break;
            }
            // Returning only once p has reached the end lets a state that rewinds on kEnd hand the
            // end to the next state, which then reads it again.
            if (p >= size) return url;
        }
    }
};

// Each segment follows a '/', so [""] gives "/" and [] gives "".
std::string Url::path() const {
    std::string text;
    for (const auto& segment : path_) {
        text.push_back('/');
        text += segment;
    }
    return text;
}

std::string Url::href() const {
    std::string text = scheme_ + "://";
    // The "user:password@" part appears only when one of the two is non-empty, and the ':' only
    // when there is a password.
    if (!username_.empty() || !password_.empty()) {
        text += username_;
        if (!password_.empty()) text += ":" + password_;
        text.push_back('@');
    }
    text += host_;
    if (port_) text += ":" + std::to_string(*port_);
    text += path();
    if (query_) text += "?" + *query_;
    if (fragment_) text += "#" + *fragment_;
    return text;
}

std::expected<Url, std::string> parse_url(std::string_view input) {
    return UrlParser::parse(input);
}

// The message goes out through one unbuffered-size write before abort, since abort does not flush
// stdio buffers.
Url require_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) {
        const std::string message = "url: " + url.error() + "\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::abort();
    }
    return std::move(*url);
}

Url service_ui_address(const ControlInfo& info) {
    return require_url("http://127.0.0.1:" + std::to_string(info.port) + "/ui/?t=" + info.token);
}

}  // namespace shell
