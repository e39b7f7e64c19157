/*
 * Adds nonces and hashes to a content-security policy string. parse splits the policy at
 * semicolons into directives with lower-case names, keeping the first of a repeated name.
 * allow_source adds a source to the script or style directive, creating it from default-src when
 * absent, and also to the -elem form when present. serialize joins the result back into text.
 * prepare_page replaces nonce markers in a page with fresh nonces and feeds each, then the page's
 * hashes, through allow_source.
 */
#include "csp.hpp"

#include <algorithm>
#include <cctype>

namespace desktop {
namespace {

struct Directive {
    std::string name;  // lower case
    std::vector<std::string> sources;
};

std::string lower(std::string_view text) {
    std::string out(text);
    // Lowers ASCII letters only; the cast to unsigned char keeps tolower defined for bytes above
    // 127.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        const auto end = policy.find(';', start);
        // For the last part, npos as the count takes the rest of the text.
        const auto part = policy.substr(start, end == std::string_view::npos ? end : end - start);
        auto words = tokens(part);
        if (!words.empty()) {
            Directive d{lower(words.front()), {words.begin() + 1, words.end()}};
            // A repeated directive is ignored by browsers; keep the first one only.
            const bool seen = std::any_of(directives.begin(), directives.end(),
                                          [&](const Directive& x) { return x.name == d.name; });
            if (!seen) directives.push_back(std::move(d));
        }
        // An empty policy yields no directives, and empty parts such as those of ";;" are skipped.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return directives;
}

std::string serialize(const std::vector<Directive>& directives) {
    // The output is normalized: "Default-Src  'self';;" serializes as "default-src 'self'".
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

Directive* find(std::vector<Directive>& directives, std::string_view name) {
    for (auto& d : directives) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

bool has(const std::vector<std::string>& sources, std::string_view source) {
    // Each source is lowered before the comparison, so the source asked for must be given in lower
    // case.
    return std::any_of(sources.begin(), sources.end(),
                       [&](const std::string& s) { return lower(s) == source; });
}

// Adds a nonce or hash to a directive's sources. Where the sources already allow every inline
// element ('unsafe-inline' without any nonce or hash), a nonce would switch that off, so the
// directive is left alone.
void add_to(Directive& d, std::string_view source) {
    const bool allows_all_inline =
        has(d.sources, "'unsafe-inline'") &&
        std::none_of(d.sources.begin(), d.sources.end(), [](const std::string& s) {
            const auto l = lower(s);
            return l.starts_with("'nonce-") || l.starts_with("'sha");
        });
    if (allows_all_inline) return;
    // 'none' is dropped so the directive then allows just what is added: "script-src 'none'"
    // becomes "script-src 'nonce-x'".
    std::erase_if(d.sources, [](const std::string& s) { return lower(s) == "'none'"; });
    d.sources.emplace_back(source);
}

}  // namespace

std::string allow_source(std::string_view policy, CspHash::Kind kind, std::string_view source) {
    auto directives = parse(policy);
    const std::string base = kind == CspHash::Kind::style ? "style-src" : "script-src";
    const std::string element = base + "-elem";

    if (auto* d = find(directives, base)) {
        add_to(*d, source);
    } else if (auto* fallback = find(directives, "default-src")) {
        // The new directive starts from default-src's sources so it narrows nothing: "default-src
        // 'self'" plus nonce n gives "default-src 'self'; script-src 'self' 'nonce-n'".
        Directive d{base, fallback->sources};
        add_to(d, source);
        directives.push_back(std::move(d));
    }
    // With neither directive nothing restricts inline code, and adding one would narrow that.
    if (auto* d = find(directives, element)) add_to(*d, source);
    return serialize(directives);
}

PreparedPage prepare_page(std::string html, const std::optional<std::string>& policy,
                          const std::vector<CspHash>& hashes, bool modify_policy,
                          const std::function<std::string()>& make_nonce) {
    PreparedPage page{std::move(html), policy};
    const std::pair<std::string_view, CspHash::Kind> markers[] = {
        {style_nonce_marker, CspHash::Kind::style},
        {script_nonce_marker, CspHash::Kind::script},
    };
    for (const auto& [marker, kind] : markers) {
        for (auto at = page.html.find(marker); at != std::string::npos;
             at = page.html.find(marker, at)) {
            // Each marker occurrence gets its own nonce.
            const std::string nonce = make_nonce();
            page.html.replace(at, marker.size(), nonce);
            // The search resumes after the inserted nonce, so the nonce's own text is never
            // scanned for a marker.
            at += nonce.size();
            // Without a policy, or with modification off, the markers are still replaced but the
            // policy is returned as given.
            if (page.policy && modify_policy) {
                page.policy = allow_source(*page.policy, kind, "'nonce-" + nonce + "'");
            }
        }
    }
    if (page.policy && modify_policy) {
        // Hashes are added after all nonces, each by a full parse and serialize of the policy.
        for (const auto& hash : hashes)
            page.policy = allow_source(*page.policy, hash.kind, hash.source);
    }
    return page;
}

}  // namespace desktop
