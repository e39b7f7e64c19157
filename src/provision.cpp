/*
 * Supplies the default seams for provisioning (an uptime clock, a sleep that survives signals, a
 * lookup of the agent executable) and the two routines that use them. provision_agent runs its
 * steps in a fixed order: it ensures the config file, makes the shared folder, locates the agent,
 * installs the launch agent with the config path, runs the launchctl sequence, then hands over to
 * wait_for_agent. wait_for_agent polls the control reader against the injected clock until it
 * answers or the limit passes.
 */
#include "provision.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "agent_config.hpp"

namespace shell {
namespace {

#ifdef __APPLE__
constexpr clockid_t uptime_clock = CLOCK_UPTIME_RAW;
#else
// Linux's CLOCK_MONOTONIC stands still during suspend, as the uptime clock does.
constexpr clockid_t uptime_clock = CLOCK_MONOTONIC;
#endif

}  // namespace

std::chrono::nanoseconds uptime_now() {
    timespec now{};
    ::clock_gettime(uptime_clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void pause_thread(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // The duration is split into whole seconds and the remainder in nanoseconds, so 1.5 s becomes
    // {1, 500000000}.
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
#ifdef __APPLE__
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#else
    // clock_nanosleep returns its error number instead of setting errno. With flag 0 the sleep is
    // relative, and `left` receives what remains, so each retry sleeps only for the rest.
    while (::clock_nanosleep(uptime_clock, 0, &left, &left) == EINTR) {
    }
#endif
}

std::optional<Path> agent_executable_path() {
    auto candidate = agent_executable_candidate();
    if (!candidate) return std::nullopt;
    struct stat st {};
    if (::stat(candidate->c_str(), &st) != 0) return std::nullopt;
    return candidate;
}

std::optional<ControlInfo> wait_for_agent(const AgentWaitSeams& seams) {
    const auto deadline = seams.now() + seams.limit;
    for (;;) {
        // The record is read once before the deadline is checked, so even a zero limit gets one
        // read.
        if (auto info = seams.read()) return info;
        if (seams.now() >= deadline) return std::nullopt;
        seams.pause(agent_wait_pause);
    }
}

std::optional<ControlInfo> provision_agent(const ProvisionSeams& seams) {
    const auto config_file = ensure_agent_config();
    if (!config_file) return std::nullopt;
    // A shared folder that cannot be made is for the service to meet; the road goes on.
    (void)create_folder_all(shared_folder_path());
    const auto agent = seams.locate_agent();
    if (!agent) return std::nullopt;
    const auto install = install_launch_agent(*agent, *config_file);
    // Its result is not looked at; whether provisioning succeeded is decided by the readiness wait
    // alone.
    run_launchctl_sequence(install.path, install.changed, seams.launchctl, seams.run);
    return wait_for_agent(seams.wait);
}

}  // namespace shell
