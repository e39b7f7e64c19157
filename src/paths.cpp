/*
 * Works out the shell's file paths from the environment and the running executable, and makes
 * folders. Each path function starts from home_dir or config_dir, which read the environment on
 * every call, and builds on them with join, where an absolute part replaces everything before it.
 * create_folder_all climbs from the target until a mkdir succeeds or finds a folder, then makes
 * the folders it passed on its way back down.
 */
#include "paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "brand.hpp"
#include "utf8.hpp"

namespace shell {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// A value that is not valid UTF-8 counts as unset, so callers fall back to their default.
std::optional<std::string_view> env_utf8(const char* name) {
    auto value = env(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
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
    // For "a//b/" the trailing slash goes and the last slash sits at index 2, so the parent "a/"
    // loses its slash and gives "a"; for "/x" the parent is empty and becomes "/".
    auto parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

enum class MakeResult { created, missing_parent, failed };

MakeResult make_folder(const std::string& path, std::error_code& error) {
    if (::mkdir(path.c_str(), 0777) == 0) return MakeResult::created;
    const int err = errno;
    // mkdir reports EEXIST for any entry; only a folder there, or a link to one, counts as made,
    // and a file there fails with EEXIST.
    if (err == EEXIST && is_folder(path)) return MakeResult::created;
    // Some folder above is missing, so the caller climbs upward.
    if (err == ENOENT) return MakeResult::missing_parent;
    error = std::error_code(err, std::generic_category());
    return MakeResult::failed;
}

}  // namespace

std::string lossy_text(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    while (!path.empty()) {
        const auto sequence = next_utf8(path);
        if (sequence.character) {
            text.append(path.substr(0, sequence.length));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        // Moves past the sequence next_utf8 measured, whether or not it was valid.
        path.remove_prefix(sequence.length);
    }
    return text;
}

// HOME first, then USERPROFILE, each taken as bytes without checks; with neither set, paths fall
// under the current folder.
Path home_dir() {
    if (auto home = env("HOME")) return Path(*home);
    if (auto profile = env("USERPROFILE")) return Path(*profile);
    return ".";
}

Path config_dir() {
    // AGENTD_CONFIG_DIR replaces the whole folder; otherwise AGENTD_BRAND, when it is valid UTF-8,
    // names the folder under Application Support.
    if (auto dir = env_utf8("AGENTD_CONFIG_DIR")) return Path(*dir);
    const std::string_view brand_folder = env_utf8("AGENTD_BRAND").value_or(brand::slug);
    return join(join(home_dir(), "Library/Application Support"), brand_folder);
}

Path shared_folder_path() {
    return join(home_dir(), brand::display_name);
}

// ("a", "b") and ("a/", "b") both give "a/b", ("", "b") gives "b", and ("a", "/b") gives "/b".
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
    // Climbs until a mkdir succeeds or meets a folder, noting each folder that lacked a parent;
    // for "x/y" with x missing, "x/y" is noted, "x" is made, and the pass below then makes "x/y".
    for (;;) {
        const auto made = make_folder(current, error);
        if (made == MakeResult::created) break;
        if (made == MakeResult::failed) return std::unexpected(error);
        pending.push_back(current);
        auto parent = parent_of(current);
        // Nothing above is left to try; the pass below reports ENOENT if a folder still cannot be
        // made.
        if (!parent) break;
        current = std::move(*parent);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const auto made = make_folder(*it, error);
        if (made == MakeResult::failed) return std::unexpected(error);
        // A folder made earlier may vanish before its child is made, and that shows as ENOENT.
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
    // A call with no room only reports the size the path needs.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    // Drops whatever follows the first NUL.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
#else
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        // readlink writes no terminating NUL and truncates silently, so a result that fills the
        // buffer may be cut short; the buffer then doubles and the read is repeated.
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
    // For a bare name the folder is empty, so join returns the agent's name alone.
    return join(folder, brand::agent_executable_name);
}

}  // namespace shell
