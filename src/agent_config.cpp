#include "agent_config.hpp"

// macOS's sys/random.h leans on sys/types.h for size_t.
#include <sys/types.h>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "brand.hpp"
#include "file_io.hpp"
#include "logo_data_url.hpp"
#include "utf8.hpp"

namespace shell {
namespace {

constexpr std::string_view shop_url = "https://" POSMEL_SHOP_HOST "/store";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A temporary name that no other live writer holds: the process id tells apart the shells of
// one computer, the random part those of computers that share the folder.
std::optional<Path> own_temporary_path(const Path& path) {
    std::uint64_t random = 0;
    if (::getentropy(&random, sizeof random) != 0) return std::nullopt;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%jd-%016" PRIx64 ".tmp",
                  static_cast<intmax_t>(::getpid()), random);
    return path + suffix;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const auto is_space = [](const Utf8Sequence& s) {
        return s.character && is_white_space(*s.character);
    };
    while (!text.empty()) {
        const auto first = next_utf8(text);
        if (!is_space(first)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        // The last character starts at most three continuation bytes before the end.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
        const auto last = next_utf8(text.substr(start));
        if (last.length != text.size() - start || !is_space(last)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

std::string toml_quote(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    quoted += "\\u00";
                    quoted += hex[c >> 4];
                    quoted += hex[c & 0x0F];
                } else {
                    quoted += ch;
                }
        }
    }
    quoted += '"';
    return quoted;
}

std::string agent_config_text() {
    std::string text;
    const auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        text.append(a).append(b).append(c).push_back('\n');
    };
    line("# ", brand::display_name, " の常駐サービス設定（初回起動時に自動作成）");
    line("server_url = ", toml_quote(shop_url));
    line("api_prefix = \"/api\"");
    line("brand_name = ", toml_quote(brand::slug));
    line("app_version = ", toml_quote(brand::version));
    line("control_api = true");
    line("keystore = \"auto\"");
    line("log_level = \"info\"");
    line("auto_install = true");
    line("");
    line("[brand]");
    line("name = ", toml_quote(brand::display_name));
    line("logo = ", toml_quote(trim_white_space(generated::logo_data_url)));
    line("primary_color = ", toml_quote(brand::brand_color));
    line("");
    line("[handlers]");
    line("default = \"folder\"");
    line("[handlers.by_extension]");
    line("ttf = \"font\"");
    line("otf = \"font\"");
    line("");
    line("[folder_handler]");
    line("target_dir = ", toml_quote(lossy_text(shared_folder_path())));
    return text;
}

std::optional<Path> ensure_agent_config(const AgentConfigSeams& seams) {
    const Path path = config_file_path();
    // Whatever stands there is the user's or the service's; it is never inspected or replaced.
    const auto standing = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    if (standing()) return path;
    const Path folder = config_dir();
    if (!create_folder_all(folder)) return std::nullopt;
    // Shells started together take turns for the whole step, so none ever touches a file that
    // another is writing; the shell whose turn came first may have written it meanwhile. A turn
    // that is not to be had soon (a holder stuck or stopped) is gone without, as one that is not
    // to be had at all (a folder this user may not read, a file system without locks).
    std::chrono::nanoseconds waited{};
    const FolderTurn turn = take_turn_in_folder(folder, [&] {
        if (waited >= config_turn_wait_limit) return false;
        seams.pause(config_turn_wait_pause);
        waited += config_turn_wait_pause;
        return true;
    });
    if (standing()) return path;
    // Written aside, into a file this shell has just made, so the service never sees half a
    // file. With the turn that is the one temporary name, whatever a crashed run left there
    // giving way; without it, a name of this shell's own, since another may be writing beside it.
    // It is written once and never again, so it reaches the disk before it takes its name:
    // after a power cut the service finds the whole text or no file, which the next start writes.
    const auto temporary = turn.held ? temp_config_file_path() : own_temporary_path(path);
    if (!temporary) return std::nullopt;
    const Descriptor file = turn.held ? create_fresh_file(*temporary) : create_new_file(*temporary);
    if (file.get() < 0 || !seams.write(file.get(), agent_config_text()) ||
        !seams.flush(file.get())) {
        return std::nullopt;
    }
    switch (seams.publish(file.get(), *temporary, path, turn.held)) {
        case Published::as_named:
            // The name is in place either way; a folder that cannot be flushed only risks losing
            // the name to a power cut, after which the next start writes the file again.
            (void)seams.flush_folder(turn.folder.get());
            return path;
        case Published::name_taken:
            // Another shell, or the service, got there first.
            return path;
        case Published::failed:
            break;
    }
    return std::nullopt;
}

}  // namespace shell
