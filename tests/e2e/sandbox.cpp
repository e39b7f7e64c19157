/*
 * Builds a disposable world for one shell run and reads back what happened in it. The constructor
 * places the shell copy, plus a fake agent, a folder or nothing, under a temporary root, and fills
 * `env` with a home, private XDG folders, log paths for the fakes, and entries that hold back
 * variables from the tester's environment. Each `start` launches a program with the environment as
 * it stands then and resets the start time, and `await_window` times the window found by its title
 * against that start, then samples its page. The logs are reread on every query. The destructor
 * kills each started process with the children noted beforehand, then any process running the
 * sandbox's agent copy; `identity` and `tree` give before-and-after fingerprints.
 */
#include "sandbox.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A hard link keeps the path that /proc/self/exe reports inside the sandbox, where a symbolic
// link would lead the shell back to the build tree; a copy serves across file systems.
void place_program(const std::string& from, const std::string& to) {
    // The error-code overloads let a failed link fall through to a copy instead of throwing.
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    // The copy runs only when linking failed, and its result overwrites the error, so the throw
    // happens only when both failed.
    if (ec) fs::copy_file(from, to, ec);
    if (ec) throw std::runtime_error("cannot place " + from + " at " + to + ": " + ec.message());
}

// Every all-digit entry under /proc is taken as a process id; an unreadable /proc yields an empty
// list.
std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// readlink returns the byte count without a terminator, so the string is built from exactly `n`
// bytes; a process that has ended or cannot be read gives an empty string, which matches no agent
// path.
std::string executable_of(pid_t pid) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Matching by executable path finds agents whatever their parent, including those started through
// the fake launchctl.
std::vector<pid_t> agents_running(const std::string& agent) {
    std::vector<pid_t> found;
    for (const pid_t pid : all_pids()) {
        if (executable_of(pid) == agent) found.push_back(pid);
    }
    return found;
}

}  // namespace

const char* to_string(Page page) {
    switch (page) {
        case Page::service:
            return "the service's page";
        case Page::fallback:
            return "the fallback page";
        case Page::unknown:
            break;
    }
    return "no known page";
}

// Each channel must lie within 8 of the reference, bounds included: 0x36 passes against 0x2e, 0x37
// does not. The service's colour is tested before the fallback's.
Page classify(std::array<std::uint8_t, 3> px) {
    const auto near = [](int value, int wanted) {
        return value >= wanted - 8 && value <= wanted + 8;
    };
    if (near(px[0], 0x2e) && near(px[1], 0x7d) && near(px[2], 0x32)) return Page::service;
    if (is_fallback_background(px)) return Page::fallback;
    return Page::unknown;
}

// Retakes screenshots until the pixel 5 in from the right and bottom edges classifies as a known
// page, or the timeout passes, which leaves `unknown`. When POSMEL_E2E_SCREENSHOTS is set, the
// window is saved as `<suite>.<test>.png` whatever the result.
Page settled_page(const WindowInfo& window, std::chrono::milliseconds timeout) {
    Page page = Page::unknown;
    eventually(
        [&] {
            const auto shot = screenshot(window);
            page = shot ? classify(shot->at(shot->width - 5, shot->height - 5)) : Page::unknown;
            return page != Page::unknown;
        },
        timeout);
    if (const char* dir = std::getenv("POSMEL_E2E_SCREENSHOTS")) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        save_png(window,
                 std::string(dir) + "/" + test->test_suite_name() + "." + test->name() + ".png");
    }
    return page;
}

// `at_once` needs the window before the limit and `after_the_wait` needs it at or after the limit,
// both measured from the last start.
void expect_fallback(const Shown& shown, When when) {
    EXPECT_EQ(shown.page, Page::fallback);
    if (when == When::at_once) {
        EXPECT_LT(shown.after, shown.wait_limit) << "the window waited";
    } else {
        EXPECT_GE(shown.after, shown.wait_limit) << "the window came before the wait ran out";
    }
}

// lstat describes a symbolic link itself rather than its target. Inode, size and both timestamps
// to the nanosecond make up the identity, so a rewrite with the same content still differs; a
// failed lstat reads as "missing".
std::string identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    const char kind = S_ISDIR(st.st_mode)   ? 'd'
                      : S_ISREG(st.st_mode) ? 'f'
                      : S_ISLNK(st.st_mode) ? 'l'
                                            : 'o';
    std::ostringstream out;
    out << kind << " ino " << st.st_ino << " size " << st.st_size << " mtime " << st.st_mtim.tv_sec
        << "." << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    return out.str();
}

std::map<std::string, std::string> tree(const std::string& root) {
    // The root is keyed as "." and everything else by its path relative to the root; a missing
    // root yields only {".": "missing"}, and the first iteration error ends the walk.
    std::map<std::string, std::string> entries{{".", identity(root)}};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries[fs::relative(it->path(), root).string()] = identity(it->path());
    }
    return entries;
}

// Scans every process's /proc stat line for the given parent id; the state field comes first after
// the command name, then the parent id.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const pid_t pid : all_pids()) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The command name in parentheses may hold spaces; the fields after it do not.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(pid);
    }
    return children;
}

Sandbox::Sandbox(Agent agent, Wait wait)
    : home_(root_ / "Home Folder"),
      wait_limit_(wait == Wait::product ? product_wait_limit : short_wait_limit) {
    fs::create_directories(home_);
    fs::create_directories(path("app"));
    fs::create_directories(path("xdg"));
    place_program(wait == Wait::product ? POSMEL_E2E_PRODUCT_WAIT_SHELL : POSMEL_E2E_SHELL,
                  shell());
    // `executable` places the fake service, `folder` makes a directory at the same path, and
    // `missing` leaves the path empty.
    if (agent == Agent::executable) place_program(FAKE_AGENTD_EXE, this->agent());
    if (agent == Agent::folder) fs::create_directories(this->agent());

    // The entries without a value stand for variables that must not reach the shell from the
    // tester's environment. The fakes log into the root, and each fake service is told to end
    // after 150000 ms.
    env = {{"HOME", home_},
           {"USERPROFILE", std::nullopt},
           {"AGENTD_CONFIG_DIR", std::nullopt},
           {"AGENTD_BRAND", std::nullopt},
           {"http_proxy", std::nullopt},
           {"https_proxy", std::nullopt},
           // The web view's caches and settings stay out of the home the tests look at.
           {"XDG_CACHE_HOME", path("xdg/cache")},
           {"XDG_CONFIG_HOME", path("xdg/config")},
           {"XDG_DATA_HOME", path("xdg/data")},
           {"XDG_STATE_HOME", path("xdg/state")},
           {"FAKE_LAUNCHCTL_LOG", path("launchctl.log")},
           {"FAKE_LAUNCHCTL_FAIL_BOOTSTRAP", std::nullopt},
           {"FAKE_LAUNCHCTL_HANG", std::nullopt},
           {"FAKE_AGENTD_REQUEST_LOG", path("requests.log")},
           {"FAKE_AGENTD_TOKEN", "sandbox-token"},
           {"FAKE_AGENTD_DELAY_MS", std::nullopt},
           {"FAKE_AGENTD_NO_LISTEN", std::nullopt},
           {"FAKE_AGENTD_READY_FILE", std::nullopt},
           {"FAKE_AGENTD_PAGE", std::nullopt},
           {"FAKE_AGENTD_EXIT_AFTER_MS", "150000"},
           // What the fake launchctl starts is out of reach of the test's own ties to its
           // children; this names the test program that it must not outlive.
           {test::test_program_variable, std::to_string(::getpid())}};
}

// Children are listed before their parent dies, since afterwards they are reparented and no longer
// match its id.
Sandbox::~Sandbox() {
    for (auto& process : processes_) {
        // A launchctl that hangs would outlive the shell; it is ended by pid with its parent.
        const auto children = children_of(process->pid());
        process->kill(SIGKILL);
        process->wait(5s);
        for (const pid_t child : children) ::kill(child, SIGKILL);
    }
    // Catches agents that no started process owns, such as those launched through the fake
    // launchctl.
    stop_agents();
}

std::string Sandbox::domain() {
    // Uses the test process's own user id, the same user the shell runs as.
    return "gui/" + std::to_string(::getuid());
}

std::string Sandbox::target() {
    return domain() + "/" + agent_label;
}

Process& Sandbox::start() {
    return start(shell());
}

Process& Sandbox::start(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is the program path itself. `env` and `cwd` are copied at this call, so later
    // changes affect only later starts, and `started_` always marks the most recent start.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = env;
    options.cwd = cwd;
    started_ = std::chrono::steady_clock::now();
    processes_.push_back(std::make_unique<Process>(argv, options));
    return *processes_.back();
}

std::chrono::milliseconds Sandbox::since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_);
}

// `after` is taken once the window search returns, so it includes the search's polling delay;
// without a window the page stays `unknown`.
Shown Sandbox::await_window(std::chrono::milliseconds timeout) const {
    Shown shown;
    shown.window = find_window(window_title, timeout);
    shown.after = since_start();
    shown.wait_limit = wait_limit_;
    if (shown.window) shown.page = settled_page(*shown.window);
    return shown;
}

std::vector<std::string> Sandbox::launchctl_calls() const {
    return split_lines(read_file(path("launchctl.log")));
}

// Drops each line's first field: a line "12 GET /x HTTP/1.1" yields "GET /x HTTP/1.1", and a line
// with no space, where npos + 1 wraps to 0, is kept whole.
std::vector<std::string> Sandbox::requests() const {
    std::vector<std::string> requests;
    for (const auto& entry : split_lines(read_file(path("requests.log")))) {
        requests.push_back(entry.substr(entry.find(' ') + 1));
    }
    return requests;
}

std::vector<std::string> Sandbox::ui_requests() const {
    std::vector<std::string> requests;
    for (const auto& line : this->requests()) {
        // For "GET /ui/?t=a HTTP/1.1" the target part is "/ui/?t=a HTTP/1.1", which passes the
        // prefix test; the whole line is kept.
        const auto target = line.substr(line.find(' ') + 1);
        if (target.starts_with("/ui/")) requests.push_back(line);
    }
    return requests;
}

void Sandbox::stop_agents() {
    // SIGKILL is not awaited by kill, so the processes are polled until none runs from the
    // sandbox's agent path.
    for (const pid_t pid : agents_running(agent())) ::kill(pid, SIGKILL);
    eventually([&] { return agents_running(agent()).empty(); }, generous);
}

}  // namespace e2e
