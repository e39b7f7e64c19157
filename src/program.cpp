#include "program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"

extern char** environ;

namespace shell {
namespace {

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
    bool open() {
        int fds[2];
#ifdef __APPLE__
        // macOS has no pipe2, so the flag follows at once; the spawn below hands the child only
        // the descriptors it names there in any case (POSIX_SPAWN_CLOEXEC_DEFAULT).
        if (::pipe(fds) != 0) return false;
        const bool flagged =
            ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
#else
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        const bool flagged = true;
#endif
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        return flagged;
    }
};

// Reads both pipes at once until each reports its end: a child that fills one pipe while we
// block on the other would otherwise wait for us forever.
void drain_and_discard(int first, int second) {
    pollfd watched[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (pollfd& p : watched) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;
            p.fd = -1;  // poll skips negative descriptors
            --open;
        }
    }
}

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

std::optional<int> run_program(const std::string& program, const std::vector<std::string>& args) {
    Pipe out, err;
    if (!out.open() || !err.open()) return std::nullopt;

    SpawnSetup setup;
    bool ready =
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                           0) == 0 &&
        ::posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), STDOUT_FILENO) ==
            0 &&
        ::posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), STDERR_FILENO) == 0;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    // Only the three standard descriptors set up above reach the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
    // Descriptors that some library opened without close-on-exec stay out of the child too.
    ready = ready && ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) == 0;
#endif
#endif
    // The shell ignores SIGPIPE and a spawned program would inherit that; it gets the default.
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    ready = ready && ::posix_spawnattr_setsigmask(&setup.attributes, &no_signals) == 0 &&
            ::posix_spawnattr_setsigdefault(&setup.attributes, &default_signals) == 0 &&
            ::posix_spawnattr_setflags(&setup.attributes, flags) == 0;
    if (!ready) return std::nullopt;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
    // Our copies of the write ends must go, or the reads below would never see the end.
    out.write_end.reset();
    err.write_end.reset();
    if (spawned != 0) return std::nullopt;

    drain_and_discard(out.read_end.get(), err.read_end.get());
    out.read_end.reset();
    err.read_end.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace shell
