#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "paths.hpp"
#include "program.hpp"

// The per-user launch agent that keeps the resident service running, and the launchctl runs
// that hand it to launchd.
namespace shell {

/// An existing launch-agent file larger than this is not read, and counts as changed. The text
/// itself names three paths short enough for the system to accept, so it stays far below.
inline constexpr std::size_t launch_agent_file_size_limit = 1 << 20;

struct LaunchAgentInstall {
    Path path;
    bool changed = false;
};

/// The launch-agent property list naming the three paths, each written as escaped text.
std::string launch_agent_text(std::string_view agent_executable, std::string_view config_file,
                              std::string_view log_file);

/// `text` escaped for XML element content. Characters that XML 1.0 cannot carry at all (C0
/// controls other than TAB, LF and CR, and U+FFFE/U+FFFF) become U+FFFD so the file stays
/// well-formed; CR becomes "&#13;" because a parser would otherwise read it back as LF.
std::string xml_escape(std::string_view text);

/// Writes the launch-agent file when its text changed; never fails and never waits on what
/// stands at the file's path.
LaunchAgentInstall install_launch_agent(std::string_view agent_executable,
                                        std::string_view config_file);

/// bootout (only when changed), bootstrap, and kickstart -k when bootstrap did not succeed, each
/// a run of the program `launchctl`.
void run_launchctl_sequence(const Path& launch_agent_file, bool changed,
                            const std::string& launchctl, const ProgramRunner& run = run_program);

}  // namespace shell
