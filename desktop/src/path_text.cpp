/*
 * Lexical operations on '/'-separated path text, plus the folders a page may ask for by kind.
 * collapse is the shared core of normalize and resolve: it splits on '/' and handles "." and "..".
 * dirname and basename ignore trailing separators before they look for the last '/'. Directory
 * kinds are tied to their names by position in directory_names, offset by one because the
 * numbering starts at 1. resolve_directory reads only the DirectoryEnvironment it is given.
 */
#include "path_text.hpp"

#include <array>
#include <vector>

namespace desktop::paths {
namespace {

// Empty names and "." are skipped. ".." removes the previous name unless there is none or that
// name is itself "..", and is otherwise kept only when allow_above_root is set. So relative
// "a/../../b" gives "../b", and "/../b" gives "b", with the caller restoring the leading '/'.
std::string collapse(std::string_view path, bool allow_above_root) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty() && names.back() != "..") {
                names.pop_back();
            } else if (allow_above_root) {
                names.push_back(name);
            }
            continue;
        }
        names.push_back(name);
    }
    std::string out;
    for (const auto name : names) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Order must match BaseDirectory: index i names kind i + 1. Two names differ from the enumerators:
// "public" is public_share and "template" is templates.
constexpr std::array<std::string_view, 23> directory_names = {
    "audio",      "cache",    "config",         "data",      "local_data", "document",
    "download",   "picture",  "public",         "video",     "resource",   "temp",
    "app_config", "app_data", "app_local_data", "app_cache", "app_log",    "desktop",
    "executable", "font",     "home",           "runtime",   "template",
};

std::optional<std::string> xdg_dir(const DirectoryEnvironment& env, std::string_view variable) {
    const auto found = env.xdg.find(variable);
    // A variable that is unset or not absolute counts as absent.
    if (found == env.xdg.end() || !is_absolute(found->second)) return std::nullopt;
    return found->second;
}

std::string xdg_or_home(const DirectoryEnvironment& env, std::string_view variable,
                        std::string_view fallback) {
    if (auto dir = xdg_dir(env, variable)) return *dir;
    // With home "/home/u" and no XDG_CONFIG_HOME, the config fallback is "/home/u/.config".
    return env.home + "/" + std::string(fallback);
}

std::string append(std::string base, std::string_view name) {
    // A separator is added only when base does not already end in one.
    if (!base.ends_with('/')) base += '/';
    return base.append(name);
}

}  // namespace

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    // Examples: "/a/./b/../c/" gives "/a/c/", "a/.." gives ".", and "../x/" keeps its ".." because
    // a relative path may climb above its start.
    std::string out = collapse(path, !absolute);
    if (out.empty()) {
        if (absolute) return "/";
        return trailing ? "./" : ".";
    }
    if (trailing) out += '/';
    return absolute ? "/" + out : out;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // For example, {"a", "", "/b"} joins to "a//b", which normalises to "a/b"; an absolute later
    // part does not restart the path here, unlike resolve.
    return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string path;
    bool absolute = false;
    // The loop stops once it has prepended an absolute part, so {"/x", "y", "/z", "w"} gives
    // "/z/w". The trailing '/' that each step leaves is removed by collapse.
    for (auto i = parts.size(); i > 0 && !absolute; --i) {
        const auto& part = parts[i - 1];
        if (part.empty()) continue;
        path = part + "/" + path;
        absolute = is_absolute(part);
    }
    // The result is relative only when cwd is relative too.
    if (!absolute) path = std::string(cwd) + "/" + path;
    absolute = is_absolute(path);
    std::string out = collapse(path, !absolute);
    if (absolute) return "/" + out;
    return out.empty() ? "." : out;
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = without_trailing_separators(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // "/a/b/" becomes "/a/b", the slash is found at index 2, and "/a/" is trimmed to "/a". For
    // "/a", the prefix "/" is kept whole.
    path = without_trailing_separators(path.substr(0, slash + 1));
    return std::string(path);
}

std::string basename(std::string_view path, std::string_view suffix) {
    path = without_trailing_separators(path);
    if (path == "/") return "/";
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    // With suffix ".txt", "b.txt" gives "b", but ".txt" itself stays ".txt". An empty path gives
    // "".
    if (!suffix.empty() && suffix != path && path.ends_with(suffix)) {
        path.remove_suffix(suffix.size());
    }
    return std::string(path);
}

std::string extname(std::string_view path) {
    const std::string name = basename(path);
    const auto dot = name.rfind('.');
    // "x.tar.gz" gives ".gz", ".bashrc" gives "" because its only dot is first, and "a." gives
    // ".".
    if (dot == std::string::npos || dot == 0) return "";
    // "..", like ".", is a folder reference rather than a name with an extension.
    if (name == "..") return "";
    return name.substr(dot);
}

std::optional<BaseDirectory> base_directory_numbered(std::int64_t number) {
    if (number < 1 || number > static_cast<std::int64_t>(directory_names.size())) {
        return std::nullopt;
    }
    // The range check makes the cast land on a declared enumerator, since numbers 1 to 23 are
    // exactly the enum's values.
    return static_cast<BaseDirectory>(number);
}

std::optional<BaseDirectory> base_directory_named(std::string_view name) {
    for (std::size_t i = 0; i < directory_names.size(); ++i) {
        if (directory_names[i] == name) return static_cast<BaseDirectory>(i + 1);
    }
    return std::nullopt;
}

std::string_view name_of(BaseDirectory kind) {
    // kind must be one of the declared enumerators; the lookup subtracts one from its number.
    return directory_names[static_cast<std::size_t>(kind) - 1];
}

std::expected<std::string, std::string> resolve_directory(BaseDirectory kind,
                                                          const DirectoryEnvironment& env) {
    using enum BaseDirectory;
    const auto missing = [&] {
        return std::unexpected("no " + std::string(name_of(kind)) + " directory is known here");
    };
    // The application's folders need a non-empty identifier, which is appended as one more name,
    // for example "/home/u/.config/<identifier>".
    const auto app_dir = [&](std::string base) -> std::expected<std::string, std::string> {
        if (env.identifier.empty())
            return std::unexpected(std::string("the application has no identifier"));
        return append(std::move(base), env.identifier);
    };
    switch (kind) {
        case home:
            if (env.home.empty()) return missing();
            return env.home;
        case config:
            return xdg_or_home(env, "XDG_CONFIG_HOME", ".config");
        case data:
        // data and local_data resolve to the same folder, and so do app_data and app_local_data
        // below.
        case local_data:
            return xdg_or_home(env, "XDG_DATA_HOME", ".local/share");
        case cache:
            return xdg_or_home(env, "XDG_CACHE_HOME", ".cache");
        case executable:
            return xdg_or_home(env, "XDG_BIN_HOME", ".local/bin");
        case font:
            return append(xdg_or_home(env, "XDG_DATA_HOME", ".local/share"), "fonts");
        case runtime:
            if (auto dir = xdg_dir(env, "XDG_RUNTIME_DIR")) return *dir;
            return missing();
        case app_config:
            return app_dir(xdg_or_home(env, "XDG_CONFIG_HOME", ".config"));
        case app_data:
        case app_local_data:
            return app_dir(xdg_or_home(env, "XDG_DATA_HOME", ".local/share"));
        case app_cache:
            return app_dir(xdg_or_home(env, "XDG_CACHE_HOME", ".cache"));
        case app_log: {
            auto dir = app_dir(xdg_or_home(env, "XDG_DATA_HOME", ".local/share"));
            // An error from a missing identifier is passed on before "logs" is appended.
            if (!dir) return dir;
            return append(std::move(*dir), "logs");
        }
        case temp:
            if (env.temp.empty()) return missing();
            return env.temp;
        case resource:
            if (env.executable_dir.empty()) return missing();
            return env.executable_dir;
        case audio:
        case document:
        case download:
        case picture:
        case public_share:
        case video:
        case desktop:
        case templates:
            // Only kinds present in the user_dirs map resolve; a user without such a folder gets
            // the "no ... directory" error.
            if (const auto found = env.user_dirs.find(kind); found != env.user_dirs.end()) {
                return found->second;
            }
            return missing();
    }
    // Reached only by a value outside the declared enumerators.
    return missing();
}

std::optional<std::string> bundle_type_of(std::string_view executable_path) {
    // Walks up three levels: the executable's folder must be named "MacOS", its parent "Contents",
    // and the next one must end in ".app" with at least one character before it. So
    // "/Applications/X.app/Contents/MacOS/x" gives "app", while a folder named just ".app" fails
    // the size check.
    const std::string folder = dirname(executable_path);
    if (basename(folder) != "MacOS") return std::nullopt;
    const std::string contents = dirname(folder);
    if (basename(contents) != "Contents") return std::nullopt;
    const std::string bundle = basename(dirname(contents));
    if (bundle.size() <= 4 || !bundle.ends_with(".app")) return std::nullopt;
    return "app";
}

}  // namespace desktop::paths
