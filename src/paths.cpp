#include "paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "brand.hpp"

namespace shell {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::optional<std::string_view> env_utf8(const char* name) {
    auto value = env(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or of its maximal ill-formed
// subpart (negated) when the sequence is broken. Follows the table of well-formed byte
// sequences: the second byte's range depends on the lead byte, so overlong forms and
// surrogates are refused at the earliest byte that shows them.
int utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    int length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        const unsigned char c = b(i);
        if (c < lo || c > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return length;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last component; nothing for "/" or a single relative component.
std::optional<std::string> parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return std::nullopt;
    auto parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

enum class MakeResult { created, missing_parent, failed };

MakeResult make_folder(const std::string& path, std::error_code& error) {
    if (::mkdir(path.c_str(), 0777) == 0) return MakeResult::created;
    const int err = errno;
    if (err == EEXIST && is_folder(path)) return MakeResult::created;
    if (err == ENOENT) return MakeResult::missing_parent;
    error = std::error_code(err, std::generic_category());
    return MakeResult::failed;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = utf8_sequence(bytes);
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lossy_text(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    while (!path.empty()) {
        const int n = utf8_sequence(path);
        if (n > 0) {
            text.append(path.substr(0, static_cast<std::size_t>(n)));
            path.remove_prefix(static_cast<std::size_t>(n));
        } else {
            text.append("\xEF\xBF\xBD");
            path.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return text;
}

Path home_dir() {
    if (auto home = env("HOME")) return Path(*home);
    if (auto profile = env("USERPROFILE")) return Path(*profile);
    return ".";
}

Path config_dir() {
    if (auto dir = env_utf8("AGENTD_CONFIG_DIR")) return Path(*dir);
    const std::string_view brand_folder = env_utf8("AGENTD_BRAND").value_or(brand::slug);
    return join(join(home_dir(), "Library/Application Support"), brand_folder);
}

Path shared_folder_path() {
    return join(home_dir(), brand::display_name);
}

Path join(std::string_view base, std::string_view part) {
    if (part.starts_with('/')) return Path(part);
    Path result(base);
    if (!result.empty() && !result.ends_with('/')) result.push_back('/');
    result.append(part);
    return result;
}

std::expected<void, std::error_code> create_folder_all(std::string_view path) {
    if (path.empty()) return {};
    std::vector<std::string> pending;  // folders still to make, nearest the root last
    std::string current(path);
    std::error_code error;
    for (;;) {
        const auto made = make_folder(current, error);
        if (made == MakeResult::created) break;
        if (made == MakeResult::failed) return std::unexpected(error);
        pending.push_back(current);
        auto parent = parent_of(current);
        if (!parent) break;
        current = std::move(*parent);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const auto made = make_folder(*it, error);
        if (made == MakeResult::failed) return std::unexpected(error);
        if (made == MakeResult::missing_parent) {
            return std::unexpected(std::error_code(ENOENT, std::generic_category()));
        }
    }
    return {};
}

Path config_file_path() {
    return join(config_dir(), "agentd.toml");
}
Path temp_config_file_path() {
    return join(config_dir(), "agentd.toml.tmp");
}
Path control_file_path() {
    return join(config_dir(), "control.json");
}
Path launch_agent_folder() {
    return join(home_dir(), "Library/LaunchAgents");
}

Path launch_agent_file_path() {
    return join(launch_agent_folder(), std::string(brand::launch_agent_label) + ".plist");
}

Path log_folder() {
    return join(join(home_dir(), "Library/Logs"), brand::slug);
}
Path log_file_path() {
    return join(log_folder(), "agentd.log");
}

std::optional<Path> current_executable_path() {
#ifdef __APPLE__
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
#else
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
}

std::optional<Path> agent_executable_candidate() {
    auto exe = current_executable_path();
    if (!exe) return std::nullopt;
    return agent_executable_beside(*exe);
}

std::optional<Path> agent_executable_beside(std::string_view executable) {
    if (executable.empty() || executable == "/") return std::nullopt;
    // A bare name's folder is the empty path, and the folder of "/shell" is "/".
    const auto slash = executable.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view()
                                    : slash == 0                    ? std::string_view("/")
                                                                    : executable.substr(0, slash);
    return join(folder, brand::agent_executable_name);
}

}  // namespace shell
