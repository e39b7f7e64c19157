/*
 * Starts and watches the real programs an end-to-end test needs. Process forks a child tied to the
 * test program. It points the child's standard output and error at files in its own temporary
 * folder and its input at /dev/null, then reaps the child by polling. run wraps all of that into
 * one blocking call. Display starts one Xvfb the first time it is asked, and any child that has no
 * DISPLAY of its own is given that one; find_window, screenshot and save_png drive xdotool,
 * xwininfo and ImageMagick's import through run against the same display.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace e2e {
namespace {

// Maps a wait status to one number the way shells do. A normal exit gives its own code and a death
// by signal gives 128 plus the signal, so SIGKILL (9) gives 137. Anything else, such as a stopped
// child, gives -1.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    EnvChanges changes = options.env;
    // A DISPLAY the test sets itself wins. Otherwise the first Process made here starts the shared
    // Xvfb through Display::get.
    if (!changes.contains("DISPLAY")) changes["DISPLAY"] = Display::get().name();
    auto env_strings = test::environment_with(changes);
    auto args = argv;
    auto c_args = test::c_strings(args);
    auto c_env = test::c_strings(env_strings);
    // Paths, arguments and environment are all built before the fork, so the child only makes
    // system calls before execve.
    const std::string out_path = files_ / "stdout";
    const std::string err_path = files_ / "stderr";

    pid_ = test::fork_tied();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Closes everything the test program inherited or opened, so the child keeps only its
        // three standard streams. close_fds can then close some of those too, for tests of a child
        // started without them.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        for (int fd : options.close_fds) ::close(fd);
        // Exit codes 126 and 127 let the status from wait tell a failed chdir from a failed
        // execve.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::setpgid(0, 0);
        ::execve(c_args[0], c_args.data(), c_env.data());
        ::_exit(127);
    }
}

Process::~Process() {
    if (!status_) {
        kill(SIGKILL);
        wait(5s);
    }
}

// Polls waitpid without blocking until the child is reaped or the timeout passes. The status is
// kept, so later calls return it at once and kill no longer signals a pid that may have been
// reused.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    eventually(
        [&] {
            int raw = 0;
            const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
            if (r == pid_) status_ = decode_status(raw);
            return status_.has_value() || r < 0;  // r < 0: no such child to wait for
        },
        timeout);
    return status_;
}

void Process::kill(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string Process::out() const {
    return read_file(files_ / "stdout");
}
std::string Process::err() const {
    return read_file(files_ / "stderr");
}

std::vector<nlohmann::json> page_reports(const std::string& request_log) {
    std::vector<nlohmann::json> reports;
    for (const auto& line : split_lines(read_file(request_log))) {
        // "<time> <method> /report?<text> HTTP/1.1"
        const auto start = line.find(" /report?");
        if (start == std::string::npos) continue;
        // 9 is the length of " /report?", and the last space comes before the protocol. For "12
        // GET /report?%7B%7D HTTP/1.1" the query is "%7B%7D", which decodes to "{}". A query that
        // is not JSON makes parse throw.
        const auto query = line.substr(start + 9, line.rfind(' ') - (start + 9));
        reports.push_back(nlohmann::json::parse(test::percent_decoded(query)));
    }
    return reports;
}

std::string run(const std::vector<std::string>& argv, int* status) {
    Process::Options options;
    Process p(argv, options);
    // A command still running after 60 s reports -1 and is killed by the destructor, but whatever
    // it wrote so far is still returned.
    const auto code = p.wait(60s);
    if (status != nullptr) *status = code.value_or(-1);
    return p.out();
}

Display& Display::get() {
    static Display display;
    return display;
}

Display::Display() {
    // With this variable set no Xvfb is started and pid_ stays -1, so the destructor kills
    // nothing.
    if (const char* forced = std::getenv("POSMEL_E2E_DISPLAY")) {
        name_ = forced;
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Tied to the test program: the destructor below never runs when the program aborts.
    pid_ = test::fork_tied();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Only the pipe's write end survives, as descriptor 3, where -displayfd makes Xvfb write
        // its display number and a newline.
        for (int fd = 4; fd < 1024; ++fd) ::close(fd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
                 "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closed its write end first, so if Xvfb exits without writing, read returns end of
    // file and the loop stops; an empty number then throws. A written "1\n" gives the name ":1".
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
}

Display::~Display() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<WindowInfo> find_window(const std::string& title, std::chrono::milliseconds timeout) {
    return eventually(
        [&]() -> std::optional<WindowInfo> {
            int status = 0;
            // The anchors make xdotool's regular expression match the whole title, not just part
            // of it.
            const auto ids =
                run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                    &status);
            for (const auto& id : split_lines(ids)) {
                if (id.empty()) continue;
                WindowInfo w{id, 0, 0};
                for (const auto& line : split_lines(run({"/usr/bin/xwininfo", "-id", id}))) {
                    if (line.find("Width:") != std::string::npos)
                        w.width = std::stoi(line.substr(line.find(':') + 1));
                    if (line.find("Height:") != std::string::npos)
                        w.height = std::stoi(line.substr(line.find(':') + 1));
                    // GTK keeps a small unmapped leader window with the same title.
                    if (line.find("Map State: IsViewable") != std::string::npos && w.width > 10) {
                        // This counts on the Width line coming before Map State in xwininfo's
                        // output. Otherwise width is still 0 here and the window is passed over.
                        return w;
                    }
                }
            }
            return std::nullopt;
        },
        timeout);
}

std::array<std::uint8_t, 3> Screenshot::at(int x, int y) const {
    // Rows are stored one after another with three bytes per pixel: in a shot 1600 wide, pixel (2,
    // 1) starts at byte (1600 + 2) * 3 = 4806.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<Screenshot> screenshot(const WindowInfo& window) {
    TempFolder dir;
    const std::string raw = dir / "shot.rgb";
    int status = 0;
    run({"/usr/bin/import", "-display", Display::get().name(), "-window", window.id, "-depth", "8",
         "rgb:" + raw},
        &status);
    if (status != 0) return std::nullopt;
    Screenshot shot{window.width, window.height, {}};
    const auto bytes = read_file(raw);
    // A capture whose size does not match the window's known size is refused rather than misread;
    // an 800×600 window needs exactly 1,440,000 bytes.
    if (bytes.size() != static_cast<std::size_t>(shot.width) * shot.height * 3) return std::nullopt;
    shot.rgb.assign(bytes.begin(), bytes.end());
    return shot;
}

bool is_fallback_background(std::array<std::uint8_t, 3> px) {
    // For example, #0b1430 passes: red 0x0b and green 0x14 are under their caps, and blue 0x30
    // lies within 0x28..0x60 and exceeds red.
    return px[0] <= 0x30 && px[1] <= 0x40 && px[2] >= 0x28 && px[2] <= 0x60 && px[2] > px[0];
}

void save_png(const WindowInfo& window, const std::string& path) {
    // import picks the file format from the path's extension, and the exit status is not checked.
    run({"/usr/bin/import", "-display", Display::get().name(), "-window", window.id, path});
}

}  // namespace e2e
