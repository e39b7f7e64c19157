#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Paths are byte strings handed to the file system unchanged; only lossy_text turns one into
// text. Every function reads the environment anew, so a run never caches a stale home.
namespace shell {

using Path = std::string;

Path home_dir();
Path config_dir();
Path shared_folder_path();

/// Appends `part` to `base` with one "/" between; an absolute `part` replaces `base`.
Path join(std::string_view base, std::string_view part);

/// UTF-8 text of a path, each maximal ill-formed subpart replaced by one U+FFFD.
std::string lossy_text(std::string_view path);

/// Creates the folder and every missing folder above it (mode 777 less the umask).
std::expected<void, std::error_code> create_folder_all(std::string_view path);

Path config_file_path();
Path temp_config_file_path();
Path control_file_path();
Path launch_agent_folder();
Path launch_agent_file_path();
Path log_folder();
Path log_file_path();

/// The running executable's path as the system reports it.
std::optional<Path> current_executable_path();
/// `agentd` beside the running executable; nothing when that path has no folder.
std::optional<Path> agent_executable_candidate();
/// `agentd` in the folder of `executable`, taken as given; nothing when it has no folder.
std::optional<Path> agent_executable_beside(std::string_view executable);

}  // namespace shell
