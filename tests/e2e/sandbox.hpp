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

// The readiness wait of the shell as shipped, and of the copy that the end-to-end build makes
// for the cases that only need the wait to run out.
inline constexpr std::chrono::milliseconds product_wait_limit = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds short_wait_limit =
    std::chrono::seconds(POSMEL_E2E_AGENT_WAIT_SECONDS);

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
Page settled_page(const WindowInfo& window, std::chrono::milliseconds timeout = generous);

/// Identity of a file or folder as the file system keeps it: kind, inode, size, modification and
/// change times. Equal identities mean nothing was written there.
std::string identity(const std::string& path);

/// Every entry under `root` (relative path to identity), for before-and-after comparisons.
std::map<std::string, std::string> tree(const std::string& root);

/// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid);

/// The shell's window as a person meets it: when it appeared after the start, and what it shows;
/// with the readiness wait's limit of the shell that showed it.
struct Shown {
    std::optional<WindowInfo> window;
    std::chrono::milliseconds after{};
    Page page = Page::unknown;
    std::chrono::milliseconds wait_limit{};
};

/// Checks that the window shows the fallback page, and that it came without the readiness wait
/// or once the wait had run out. The wait alone lasts its whole limit, so a window that waited
/// cannot come before the limit has passed since the start, and one that comes before it did
/// not wait. A loaded machine only makes a window later: "after the wait" never flakes, and
/// "at once" is asked only of the copy with the product's 20 s, far above a window's start.
enum class When { at_once, after_the_wait };
void expect_fallback(const Shown& shown, When when);

class Sandbox {
  public:
    enum class Agent { executable, missing, folder };
    /// Which copy of the shell the sandbox holds: the product's readiness wait, or the short one.
    enum class Wait { product, short_limit };
    explicit Sandbox(Agent agent = Agent::executable, Wait wait = Wait::product);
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
    /// The readiness wait's limit of the sandbox's shell, and the longest the wait can last: the
    /// limit, then one pause and one probe that began just before it.
    std::chrono::milliseconds wait_limit() const { return wait_limit_; }
    std::chrono::milliseconds longest_wait() const { return wait_limit_ + 650ms; }

    /// Waits for the window of the last started shell, then for the page it settles on.
    Shown await_window() const { return await_window(longest_wait() + generous); }
    Shown await_window(std::chrono::milliseconds timeout) const;

    /// The launchctl calls so far, each as its tab-separated argument line.
    std::vector<std::string> launchctl_calls() const;
    /// Every request line the fake service was sent, in the order they came.
    std::vector<std::string> requests() const;
    /// The request lines that reached the fake service's /ui/.
    std::vector<std::string> ui_requests() const;

    /// Ends every fake agentd that runs from this sandbox's copy, wherever it was started.
    void stop_agents();

  private:
    TempFolder root_;
    std::string home_;
    std::chrono::milliseconds wait_limit_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace e2e
