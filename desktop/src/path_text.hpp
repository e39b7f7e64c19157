#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Path text for pages: lexical rules over '/'-separated paths (nothing here touches the file
// system, so `..` removes the name before it even where that name is a symbolic link), and the
// folders a page may ask for by kind.
namespace desktop::paths {

bool is_absolute(std::string_view path);

/// Collapses repeated separators, drops `.` and resolves `..` against the name before it; a
/// relative path keeps the `..` it cannot resolve, an absolute one drops them at the root.
/// A trailing separator is kept. The empty path is ".".
std::string normalize(std::string_view path);

/// The non-empty parts joined by '/' and normalised; "." when every part is empty.
std::string join(std::span<const std::string> parts);

/// Works from the last part back to the first absolute one, prepending `cwd` when none is,
/// and normalises the result without a trailing separator.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);

/// The folder part, as the POSIX `dirname` utility gives it: trailing separators never count,
/// "/" for the root and for names directly under it, "." for a bare name or the empty path.
std::string dirname(std::string_view path);

/// The last name, as the POSIX `basename` utility gives it: trailing separators never count,
/// "/" for the root. `suffix` is removed from the end unless it is the whole name.
std::string basename(std::string_view path, std::string_view suffix = {});

/// From the last '.' of the last name to its end; "" when the name has no '.' but at its start.
std::string extname(std::string_view path);

/// The folders a page can ask for, numbered as pages send them.
enum class BaseDirectory : std::uint8_t {
    audio = 1,
    cache,
    config,
    data,
    local_data,
    document,
    download,
    picture,
    public_share,
    video,
    resource,
    temp,
    app_config,
    app_data,
    app_local_data,
    app_cache,
    app_log,
    desktop,
    executable,
    font,
    home,
    runtime,
    templates,
};

/// A kind by its number (1 to 23) or by its name as pages write it ("app_config", "public").
std::optional<BaseDirectory> base_directory_numbered(std::int64_t number);
std::optional<BaseDirectory> base_directory_named(std::string_view name);
std::string_view name_of(BaseDirectory kind);

/// What the folders are worked out from, gathered by the caller from the running system.
struct DirectoryEnvironment {
    std::string home;
    /// XDG base-directory variables as set (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
    /// XDG_BIN_HOME, XDG_RUNTIME_DIR); an empty or relative value counts as unset.
    std::map<std::string, std::string, std::less<>> xdg;
    /// The user's own folders (desktop, documents, music...) where the user has them.
    std::map<BaseDirectory, std::string> user_dirs;
    std::string temp;
    std::string executable_dir;
    std::string identifier;
};

/// The folder of `kind`; an error naming the kind when this user or system has none.
/// The application's own folders are named after its identifier.
std::expected<std::string, std::string> resolve_directory(BaseDirectory kind,
                                                          const DirectoryEnvironment& env);

/// How the running executable was installed: "app" inside an application bundle
/// (`<name>.app/Contents/MacOS/<exe>`), nothing when it was not run from a package.
std::optional<std::string> bundle_type_of(std::string_view executable_path);

}  // namespace desktop::paths
