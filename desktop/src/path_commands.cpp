/*
 * Registers the path commands on a CommandGroup. Each handler reads its named arguments from the
 * invocation, returns an argument error unchanged, and otherwise passes the values to the pure
 * functions in paths. The PathSystem callbacks are called inside the handlers, so each call sees
 * the environment and working directory as they are at that moment.
 */
#include "path_commands.hpp"

#include "args.hpp"

namespace desktop {
namespace {

args::Arg<paths::BaseDirectory> directory_kind(const Invocation& call) {
    // The directory may be sent as an integer from 1 to 23 or as a name such as "app_config". A
    // missing value, another type, or an unknown kind all give one invalid-argument error naming
    // "directory".
    const auto* value = args::member(call, "directory");
    std::optional<paths::BaseDirectory> kind;
    if (value != nullptr && value->is_number_integer()) {
        kind = paths::base_directory_numbered(value->get<std::int64_t>());
    } else if (value != nullptr && value->is_string()) {
        kind = paths::base_directory_named(value->get_ref<const std::string&>());
    }
    if (!kind) return std::unexpected(args::invalid(call, "directory", "a directory kind"));
    return *kind;
}

/// A command of one path argument whose answer is computed from it alone.
template <typename F>
CommandHandler on_path(F compute) {
    // compute is captured by value, so the handler stays usable after on_path returns.
    return [compute](const Invocation& call) -> CommandResult {
        auto path = args::string(call, "path");
        if (!path) return std::unexpected(path.error());
        return compute(*path);
    };
}

}  // namespace

void add_path_commands(CommandGroup& group, PathSystem system) {
    group.add("resolve_directory", [system](const Invocation& call) -> CommandResult {
        auto kind = directory_kind(call);
        if (!kind) return std::unexpected(kind.error());
        auto tail = args::optional_string(call, "path");
        if (!tail) return std::unexpected(tail.error());
        auto dir = paths::resolve_directory(*kind, system.directories());
        if (!dir) return std::unexpected(dir.error());
        // A missing or empty path returns the folder itself. Otherwise the two are joined and
        // normalised, so "/home/u/.config" with "x/../y" gives "/home/u/.config/y".
        if (!*tail || (*tail)->empty()) return *dir;
        const std::string parts[] = {*dir, **tail};
        return paths::join(parts);
    });
    group.add("resolve", [system](const Invocation& call) -> CommandResult {
        auto parts = args::strings(call, "paths");
        if (!parts) return std::unexpected(parts.error());
        // The current directory is asked for only here, and only on each call of resolve.
        return paths::resolve(*parts, system.current_dir());
    });
    group.add("join", [](const Invocation& call) -> CommandResult {
        auto parts = args::strings(call, "paths");
        if (!parts) return std::unexpected(parts.error());
        return paths::join(*parts);
    });
    group.add("normalize", on_path([](const std::string& p) { return paths::normalize(p); }));
    group.add("dirname", on_path([](const std::string& p) { return paths::dirname(p); }));
    group.add("extname", on_path([](const std::string& p) { return paths::extname(p); }));
    group.add("is_absolute", on_path([](const std::string& p) { return paths::is_absolute(p); }));
    group.add("basename", [](const Invocation& call) -> CommandResult {
        auto path = args::string(call, "path");
        if (!path) return std::unexpected(path.error());
        auto ext = args::optional_string(call, "ext");
        if (!ext) return std::unexpected(ext.error());
        // Without `ext`, the empty suffix is passed, and basename removes nothing.
        return paths::basename(*path, ext->value_or(""));
    });
}

}  // namespace desktop
