/*
 * Picks a content type from the first suffix in table order that the key ends with. Matching is
 * case-sensitive, so "INDEX.HTML" falls through to application/octet-stream.
 */
#include "mime_type.hpp"

namespace desktop {

std::string_view mime_type(std::string_view key) {
    struct Entry {
        std::string_view suffix, type;
    };
    static constexpr Entry types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
    };
    for (const auto& t : types) {
        if (key.ends_with(t.suffix)) return t.type;
    }
    return "application/octet-stream";
}

}  // namespace desktop
