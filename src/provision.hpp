#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "control.hpp"
#include "launch_agent.hpp"
#include "paths.hpp"

// The provisioning road: make the resident service's files, register it with launchd and wait
// until it answers. Everything it needs from the world beyond files comes in through seams.
namespace shell {

/// How long the readiness wait looks for the service.
inline constexpr std::chrono::seconds agent_wait_limit{20};
inline constexpr std::chrono::milliseconds agent_wait_pause{250};

using ControlReader = std::function<std::optional<ControlInfo>()>;
using UptimeClock = std::function<std::chrono::nanoseconds()>;
using Pause = std::function<void(std::chrono::nanoseconds)>;
using AgentLocator = std::function<std::optional<Path>()>;

/// The system's uptime: monotonic, and still while the computer sleeps.
std::chrono::nanoseconds uptime_now();

/// Pauses the calling thread for `duration`, carrying on after a signal for what remains.
void pause_thread(std::chrono::nanoseconds duration);

/// `agentd` beside the running executable when something, of any kind, exists there.
std::optional<Path> agent_executable_path();

struct AgentWaitSeams {
    std::chrono::nanoseconds limit = agent_wait_limit;
    ControlReader read = read_control_info;
    UptimeClock now = uptime_now;
    Pause pause = pause_thread;
};

struct ProvisionSeams {
    /// The launchctl program. It is a build setting of each executable: the product's names the
    /// system's program, the end-to-end tests' copies a stand-in.
    std::string launchctl;
    ProgramRunner run = run_program;
    AgentLocator locate_agent = agent_executable_path;
    AgentWaitSeams wait;
};

/// Reads the control record at once and again after each pause until it names a reachable
/// service; gives up after a failed read once the limit has passed.
std::optional<ControlInfo> wait_for_agent(const AgentWaitSeams& seams = {});

/// The whole road; nothing when it ended early or the service never answered.
std::optional<ControlInfo> provision_agent(const ProvisionSeams& seams);

}  // namespace shell
