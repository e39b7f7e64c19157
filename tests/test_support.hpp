#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

// What the unit tests, the end-to-end tests, their stand-in programs and the benchmarks share:
// temporary folders, files and what stands at a path, waiting for a condition, the environment
// and child processes. Header-only, so that a program which does not link the shell has it too.
namespace test {

/// Sets the variables that move the shell's paths for one scope and puts back what was there.
/// Every other shell variable of the set is removed, so a case never sees the tester's own HOME.
class ScopedEnv {
  public:
    struct Values {
        std::optional<std::string> home = std::nullopt;
        std::optional<std::string> userprofile = std::nullopt;
        std::optional<std::string> config_dir = std::nullopt;
        std::optional<std::string> brand = std::nullopt;
    };

    explicit ScopedEnv(const Values& values) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        set("HOME", values.home);
        set("USERPROFILE", values.userprofile);
        set("AGENTD_CONFIG_DIR", values.config_dir);
        set("AGENTD_BRAND", values.brand);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

  private:
    static constexpr const char* kNames[] = {"HOME", "USERPROFILE", "AGENTD_CONFIG_DIR",
                                             "AGENTD_BRAND"};

    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "posmel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        // Tests make folders read-only on purpose; give write access back so they can go.
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, ignored);
             !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

inline void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

/// The file's bytes; empty when it cannot be opened. Plain reads: a file under /proc of a
/// process that ends meanwhile fails to read (ESRCH), and the stream library throws that out of
/// an iterator rather than ending the text.
inline std::string read_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

/// Whether anything stands at `path` itself, a dangling link included.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Whether a folder stands at `path`, links followed.
inline bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// What stands at `path` itself, a link not followed: 'f' a regular file, 'l' a link, 'd' a
/// folder, 'o' anything else, '-' nothing.
inline char entry_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return '-';
    return S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'o';
}

/// The lines of `text`, without their line feeds; a last line without one counts too.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

/// `text` with each %XX escape decoded and each '+' as a space, as a query string is written.
inline std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

/// What the layer's access rules answer a page for a command they refuse it.
inline std::string refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

/// Tries `attempt` until what it yields holds (true, or a value), with a short pause between
/// tries, and yields that; once `timeout` has passed, the last try's result. It tries at least
/// once, so a zero timeout asks once.
template <typename Attempt>
auto eventually(Attempt attempt, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() >= end) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/// Environment changes for a child: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// This process's environment with `changes` made, as NAME=value entries.
inline std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

/// The strings as exec and spawn take them: pointers, then a null pointer. They point into
/// `strings`, which must outlive them.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

/// fork(), with the child tied to the test program: the kernel kills the child when the program
/// ends, however it ends (an abort included), so that nothing a test starts outlives it. Only
/// on the main thread: the kernel sends the signal when the thread that forked ends, and only
/// the main thread lasts as long as the program.
inline pid_t fork_tied() {
    if (::gettid() != ::getpid()) throw std::logic_error("fork_tied: not on the main thread");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before the request took hold sent nothing; the child ends now.
        if (::getppid() != parent) ::_exit(127);
    }
    return pid;
}

/// Names the test program to a stand-in that is started detached, out of fork_tied's reach
/// (the fake launchctl starts the fake service so): a test puts it in the environment of what it
/// starts, with the program's pid as its value.
inline constexpr const char* test_program_variable = "TEST_PROGRAM_PID";

/// For such a stand-in: a descriptor that polls readable once the test program has ended, or -1
/// (never readable) when the environment names none. When the program has ended already, the
/// calling process ends at once.
inline int test_program_end() {
    const char* pid = std::getenv(test_program_variable);
    if (pid == nullptr) return -1;
    // The system call itself: Debian 12's header for its wrapper gives C++ the wrong linkage.
    const int end = static_cast<int>(::syscall(SYS_pidfd_open, std::atol(pid), 0));
    if (end < 0 && errno == ESRCH) ::_exit(0);
    return end;
}

/// What a shell command line writes to its standard output.
inline std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

/// The permission bits of what stands at the path that `make` yields, made while the file-creation
/// mask is `mask`; nothing when nothing stands there.
inline std::optional<mode_t> mode_made_under(mode_t mask,
                                             const std::function<std::string()>& make) {
    const mode_t previous = ::umask(mask);
    const std::string path = make();
    ::umask(previous);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

/// What can stand where the shell keeps a plain file of its own, put there by a user, another
/// program or an attacker.
enum class OddEntry { fifo, link_to_dev_zero, folder, dangling_link, link_to_file_elsewhere };

inline constexpr std::string_view users_own_file = "the user's own file\n";

/// Makes `kind` at `path`. The links point to `elsewhere`, which holds `users_own_file` for a
/// link to a regular file and does not exist for a dangling link.
inline void make_odd_entry(OddEntry kind, const std::string& path, const std::string& elsewhere) {
    namespace fs = std::filesystem;
    switch (kind) {
        case OddEntry::fifo:
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
            break;
        case OddEntry::link_to_dev_zero:
            fs::create_symlink("/dev/zero", path);
            break;
        case OddEntry::folder:
            fs::create_directory(path);
            break;
        case OddEntry::dangling_link:
            fs::create_symlink(elsewhere, path);
            break;
        case OddEntry::link_to_file_elsewhere:
            write_file(elsewhere, users_own_file);
            fs::create_symlink(elsewhere, path);
            break;
    }
}

/// Runs `call` in a child process and yields what it returned; nothing when the child has not
/// ended within `bound` (it is then killed) or did not end normally. A call that hangs fails
/// its test this way instead of hanging the test program, and no speed is asserted.
inline std::optional<std::string> in_child_within(std::chrono::seconds bound,
                                                  const std::function<std::string()>& call) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork_tied();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = call();
        for (std::size_t at = 0; at < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + at, result.size() - at);
            if (n <= 0) ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string result;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fds[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, static_cast<std::size_t>(n));
        } else {
            ended = true;  // the child's end of the pipe closed: it is exiting
        }
    }
    ::close(fds[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}

}  // namespace test
