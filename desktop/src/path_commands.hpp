#pragma once

#include <functional>
#include <string>

#include "commands.hpp"
#include "path_text.hpp"

namespace desktop {

/// Where the path group learns about the running system: asked anew on every call, so a
/// folder follows the environment as it is when the page asks.
struct PathSystem {
    std::function<paths::DirectoryEnvironment()> directories;
    std::function<std::string()> current_dir;
};

/// The path group's commands: `resolve_directory`, `resolve`, `normalize`, `join`, `dirname`,
/// `extname`, `basename` and `is_absolute`.
void add_path_commands(CommandGroup& group, PathSystem system);

}  // namespace desktop
