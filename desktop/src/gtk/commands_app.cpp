// The app and path groups: what the application is, and where its folders are.
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cstdlib>

#include "app_state.hpp"
#include "path_commands.hpp"

namespace desktop::detail {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset or empty variable both fall back.
    return value != nullptr && *value != '\0' ? value : fallback;
}

paths::DirectoryEnvironment directory_environment(const AppState& state) {
    paths::DirectoryEnvironment env;
    // HOME, when set and non-empty, wins over GLib's home directory.
    env.home = env_or("HOME", g_get_home_dir());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_BIN_HOME",
                             "XDG_RUNTIME_DIR"}) {
        // Only variables that are set are recorded, and unlike HOME an empty value is kept as
        // given.
        if (const char* value = std::getenv(name)) env.xdg.emplace(name, value);
    }
    const std::pair<paths::BaseDirectory, GUserDirectory> user_dirs[] = {
        {paths::BaseDirectory::desktop, G_USER_DIRECTORY_DESKTOP},
        {paths::BaseDirectory::document, G_USER_DIRECTORY_DOCUMENTS},
        {paths::BaseDirectory::download, G_USER_DIRECTORY_DOWNLOAD},
        {paths::BaseDirectory::audio, G_USER_DIRECTORY_MUSIC},
        {paths::BaseDirectory::picture, G_USER_DIRECTORY_PICTURES},
        {paths::BaseDirectory::public_share, G_USER_DIRECTORY_PUBLIC_SHARE},
        {paths::BaseDirectory::templates, G_USER_DIRECTORY_TEMPLATES},
        {paths::BaseDirectory::video, G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [kind, dir] : user_dirs) {
        // Folders GLib does not know are left out of the map.
        if (const char* path = g_get_user_special_dir(dir)) env.user_dirs.emplace(kind, path);
    }
    env.temp = g_get_tmp_dir();
    // The executable folder is left unset when the executable's path cannot be found.
    if (const auto exe = executable_path(); !exe.empty()) env.executable_dir = paths::dirname(exe);
    env.identifier = state.context.config.identifier;
    return env;
}

}  // namespace

std::string executable_path() {
#ifdef __APPLE__
    std::uint32_t size = 0;
    // The first call only reports the needed size in `size`; the second fills the buffer, and the
    // resize cuts it at the first NUL.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
#else
    // Reads the link target of /proc/self/exe; when the link cannot be read the path is empty.
    const gtk::CharPtr path(g_file_read_link("/proc/self/exe", nullptr));
    return path ? path.get() : "";
#endif
}

void add_path_commands(AppState& state, CommandGroup& group) {
    // Both callbacks run on every command, so the environment and working folder are read afresh
    // each time; `state` must outlive the group.
    desktop::add_path_commands(group,
                               {
                                   .directories = [&state] { return directory_environment(state); },
                                   .current_dir =
                                       [] {
                                           const gtk::CharPtr cwd(g_get_current_dir());
                                           return std::string(cwd.get());
                                       },
                               });
}

void add_app_commands(AppState& state, CommandGroup& group) {
    const auto& context = state.context;
    group.add("version", [&context](const Invocation&) -> CommandResult {
        return context.package_info.version.to_string();
    });
    group.add("name",
              [&context](const Invocation&) -> CommandResult { return context.package_info.name; });
    group.add("identifier",
              [&context](const Invocation&) -> CommandResult { return context.config.identifier; });
    group.add("framework_version",
              [](const Invocation&) -> CommandResult { return std::string(layer_version); });
    group.add("bundle_type", [](const Invocation&) -> CommandResult {
        // Derived from the executable's path; null when it fits no bundle type.
        if (auto type = paths::bundle_type_of(executable_path())) return *type;
        return nullptr;
    });
    group.add("supports_multiple_windows", [](const Invocation&) -> CommandResult { return true; });
}

}  // namespace desktop::detail
