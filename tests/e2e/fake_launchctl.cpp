// Stands in for launchctl in the end-to-end tests. Records each call in $FAKE_LAUNCHCTL_LOG (the
// arguments on one line, separated by tabs) and acts out just enough of launchd for the shell:
//
//   bootstrap <domain> <plist>  starts the plist's ProgramArguments detached (stopping one it
//                               started before), its output appended to StandardOutPath; exits 5
//                               without starting anything when FAKE_LAUNCHCTL_FAIL_BOOTSTRAP=1
//   kickstart -k <target>       stops the program it started, if any, and starts it again
//   bootout <target>            stops the program; exits 3 when nothing was bootstrapped
//
// What was bootstrapped is kept in $FAKE_LAUNCHCTL_LOG.state (plist path, then the pid).
// FAKE_LAUNCHCTL_HANG=1 makes every call hang after it is recorded, until it is killed or the
// test program named in TEST_PROGRAM_PID ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace {

struct Job {
    std::vector<std::string> arguments;
    std::string output_path;
};

struct State {
    std::string plist;
    pid_t pid = 0;
};

bool env_is_one(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

std::string log_path() {
    const char* value = std::getenv("FAKE_LAUNCHCTL_LOG");
    return value != nullptr ? value : "";
}

std::string state_path() {
    return log_path() + ".state";
}

void record_call(int argc, char** argv) {
    if (log_path().empty()) return;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += '\t';
        line += argv[i];
    }
    line += '\n';
    // One write per line on an append-only descriptor keeps concurrent callers' lines whole.
    const int fd = ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::optional<State> load_state() {
    std::ifstream in(state_path());
    State state;
    if (!std::getline(in, state.plist)) return std::nullopt;
    in >> state.pid;
    return state;
}

void save_state(const State& state) {
    std::ofstream(state_path(), std::ios::trunc) << state.plist << '\n' << state.pid << '\n';
}

std::string xml_unescape(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp);
        const auto semi = text.find(';');
        const std::string_view entity =
            text.substr(1, semi == std::string_view::npos ? 0 : semi - 1);
        if (entity == "amp") {
            out += '&';
        } else if (entity == "lt") {
            out += '<';
        } else if (entity == "gt") {
            out += '>';
        } else if (entity == "quot") {
            out += '"';
        } else if (entity == "apos") {
            out += '\'';
        } else if (entity.starts_with('#')) {
            const bool hex = entity.size() > 1 && entity[1] == 'x';
            const unsigned long code = std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(),
                                                    nullptr, hex ? 16 : 10);
            // The shell only writes character references for control characters.
            out += static_cast<char>(code);
        } else {
            out += '&';
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(semi + 1);
    }
    return out;
}

// The <string> contents between `from` and `to` in `text`.
std::vector<std::string> strings_between(std::string_view text, std::size_t from, std::size_t to) {
    std::vector<std::string> values;
    constexpr std::string_view open = "<string>", close = "</string>";
    for (auto start = text.find(open, from); start != std::string_view::npos && start < to;
         start = text.find(open, start)) {
        start += open.size();
        const auto end = text.find(close, start);
        if (end == std::string_view::npos) break;
        values.push_back(xml_unescape(text.substr(start, end - start)));
        start = end + close.size();
    }
    return values;
}

std::optional<Job> read_job(const std::string& plist_path) {
    const std::string text = test::read_file(plist_path);  // empty, and no job, when unreadable
    Job job;
    const auto arguments_key = text.find("<key>ProgramArguments</key>");
    if (arguments_key == std::string::npos) return std::nullopt;
    const auto array_end = text.find("</array>", arguments_key);
    job.arguments = strings_between(text, arguments_key, array_end);
    const auto output_key = text.find("<key>StandardOutPath</key>");
    if (output_key != std::string::npos) {
        auto output = strings_between(text, output_key, text.size());
        if (!output.empty()) job.output_path = output.front();
    }
    if (job.arguments.empty()) return std::nullopt;
    return job;
}

// Starts the job as launchd would: in a session of its own, no tie to this process or to the
// pipes of whoever ran us. Yields the job's pid, or 0 when it could not be started.
pid_t start_detached(const Job& job) {
    int pid_pipe[2];
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) return 0;
    const pid_t child = ::fork();
    if (child < 0) return 0;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            int out = job.output_path.empty()
                          ? -1
                          : ::open(job.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (out < 0) out = ::open("/dev/null", O_WRONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close_range(3, ~0U, 0);
            ::signal(SIGPIPE, SIG_DFL);
            std::vector<char*> argv;
            for (const auto& arg : job.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        [[maybe_unused]] const auto written = ::write(pid_pipe[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    ::close(pid_pipe[1]);
    pid_t job_pid = 0;
    if (::read(pid_pipe[0], &job_pid, sizeof job_pid) != sizeof job_pid) job_pid = 0;
    ::close(pid_pipe[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return job_pid > 0 ? job_pid : 0;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Give it a moment to go, as launchd does before it insists.
    test::eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(2));
    ::kill(pid, SIGKILL);
}

int bootstrap(const std::string& plist) {
    // A job started earlier keeps running through a failed bootstrap, as a loaded one would.
    State state{plist, load_state().value_or(State{}).pid};
    if (env_is_one("FAKE_LAUNCHCTL_FAIL_BOOTSTRAP")) {
        save_state(state);
        return 5;
    }
    // One job at a time: a job left from an earlier bootstrap would otherwise be lost track of.
    stop(state.pid);
    const auto job = read_job(plist);
    if (!job) return 5;
    state.pid = start_detached(*job);
    save_state(state);
    return state.pid > 0 ? 0 : 5;
}

int kickstart() {
    auto state = load_state();
    if (!state) return 3;
    stop(state->pid);
    const auto job = read_job(state->plist);
    state->pid = job ? start_detached(*job) : 0;
    save_state(*state);
    return state->pid > 0 ? 0 : 3;
}

int bootout() {
    const auto state = load_state();
    if (!state) return 3;
    stop(state->pid);
    ::unlink(state_path().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    record_call(argc, argv);
    if (env_is_one("FAKE_LAUNCHCTL_HANG")) {
        // Once the shell that ran it is gone, nothing but the test program's end stops it.
        pollfd test_program_end{test::test_program_end(), POLLIN, 0};
        while (::poll(&test_program_end, 1, -1) <= 0) {
        }
        return 0;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "bootstrap") return bootstrap(args[2]);
    if (args.size() == 3 && args[0] == "kickstart" && args[1] == "-k") return kickstart();
    if (args.size() == 2 && args[0] == "bootout") return bootout();
    return 64;
}
