#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.hpp"

// A private world for one run of the shell's provisioning copy: a folder that holds the shell
// with a fake agentd beside it, a home directory, the fake launchctl's call log and the fake
// service's request log. Nothing of the tester's own home or environment reaches the shell.
namespace e2e {

inline constexpr const char* window_title = "POSMEL Assets";
inline constexpr const char* agent_label = "jp.co.kestrane.posmel-assets.agent";

// A window that skipped the readiness wait comes before the wait could have ended, and one that
// waited comes after it. Alone the window takes a second or two to appear; on a loaded machine
// starting the web view has been seen to take ten, hence the room above the wait's 20.65 s.
inline constexpr auto at_once = std::chrono::seconds(19);
inline constexpr auto wait_low = std::chrono::seconds(19);
inline constexpr auto wait_high = std::chrono::seconds(40);

using Lines = std::vector<std::string>;

/// What the window shows: the service's page (green), the embedded page (dark navy), or neither
/// yet.
enum class Page { unknown, service, fallback };
const char* to_string(Page page);
inline void PrintTo(Page page, std::ostream* out) {
    *out << to_string(page);
}

/// How the page is told apart, from a pixel of the page's own area.
Page classify(std::array<std::uint8_t, 3> px);

/// Waits until the window shows the service's page or the fallback page.
Page settled_page(const WindowInfo& window, std::chrono::milliseconds timeout);

/// Identity of a file or folder as the file system keeps it: kind, inode, size, modification and
/// change times. Equal identities mean nothing was written there.
std::string identity(const std::string& path);

/// Every entry under `root` (relative path to identity), for before-and-after comparisons.
std::map<std::string, std::string> tree(const std::string& root);

/// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid);

/// The shell's window as a person meets it: when it appeared after the start, and what it shows.
struct Shown {
    std::optional<WindowInfo> window;
    std::chrono::milliseconds after{};
    Page page = Page::unknown;
};

/// Checks that the window shows the fallback page, and that it came without the readiness wait
/// or once the wait had run out.
enum class When { at_once, after_the_wait };
void expect_fallback(const Shown& shown, When when);

class Sandbox {
  public:
    enum class Agent { executable, missing, folder };
    explicit Sandbox(Agent agent = Agent::executable);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string path(const std::string& name) const { return root_ / name; }
    const std::string& home() const { return home_; }
    std::string shell() const { return path("app/posmel-assets"); }
    std::string agent() const { return path("app/agentd"); }

    // Where the shell's files go with the default environment.
    std::string config_dir() const { return home_ + "/Library/Application Support/posmel-assets"; }
    std::string config_file() const { return config_dir() + "/agentd.toml"; }
    std::string shared_folder() const { return home_ + "/POSMEL Assets"; }
    std::string launch_agent_folder() const { return home_ + "/Library/LaunchAgents"; }
    std::string launch_agent_file() const {
        return launch_agent_folder() + "/" + agent_label + ".plist";
    }
    std::string log_folder() const { return home_ + "/Library/Logs/posmel-assets"; }
    std::string log_file() const { return log_folder() + "/agentd.log"; }

    /// The launchd domain and service target that the shell names for this user.
    static std::string domain();
    static std::string target();

    /// The shell's environment; a test changes it before `start`.
    EnvChanges env;
    std::string cwd;

    /// Starts the shell's provisioning copy (or another program with the same environment).
    Process& start();
    Process& start(const std::string& program, const std::vector<std::string>& args = {});
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::chrono::milliseconds since_start() const;
    /// Waits for the window of the last started shell, then for the page it settles on.
    Shown await_window(std::chrono::milliseconds timeout = wait_high +
                                                           std::chrono::seconds(5)) const;

    /// The launchctl calls so far, each as its tab-separated argument line.
    std::vector<std::string> launchctl_calls() const;
    /// Every request line the fake service was sent, in the order they came.
    std::vector<std::string> requests() const;
    /// The request lines that reached the fake service's /ui/.
    std::vector<std::string> ui_requests() const;

    /// Ends every fake agentd that runs from this sandbox's copy, wherever it was started.
    void stop_agents();

  private:
    TempDir root_;
    std::string home_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace e2e
