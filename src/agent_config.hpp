#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "file_io.hpp"
#include "paths.hpp"
#include "provision.hpp"

// The resident service's configuration file: written once from a fixed template, never updated.
namespace shell {

/// How long a shell waits for the configuration folder's turn before it writes without it. A
/// shell holds the turn for about a millisecond; one that holds it longer is stuck or stopped.
inline constexpr std::chrono::seconds config_turn_wait_limit{2};
inline constexpr std::chrono::milliseconds config_turn_wait_pause{5};

/// The steps of the one-time write, the real calls by default, so that a test can fail any one
/// of them, or watch their order, on a file system that never fails, and wait in simulated time.
struct AgentConfigSeams {
    std::function<bool(int fd, std::string_view bytes)> write = write_all;
    std::function<bool(int fd)> flush = flush_file;
    std::function<Published(int fd, const Path& from, const Path& to, bool turn_held)> publish =
        publish_file;
    std::function<bool(int folder)> flush_folder = flush_file;
    Pause pause = pause_thread;
};

/// Makes sure something exists at the configuration file's path, writing the template when
/// nothing does; the path, or nothing when the file could not be made.
std::optional<Path> ensure_agent_config(const AgentConfigSeams& seams = {});

/// The template filled in, with the shared folder read from the environment now.
std::string agent_config_text();

/// `text` as a TOML basic string. Besides the quote and the backslash, control characters are
/// escaped too: a path may hold them, and TOML refuses them raw in a string.
std::string toml_quote(std::string_view text);

/// `text` without the Unicode White_Space characters at its start and end.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell
