/*
 * Tests the fake agentd service by starting it as a child with `posix_spawn` and settings passed
 * in environment variables. Each test waits for the ready file the service writes, then checks
 * what it published: the control record, the HTTP interface and the request log. Other tests check
 * how it picks its config folder, and that it exits by itself after a set lifetime or once the
 * test program it was given has ended. `FakeAgentd` owns the child's pid until `stop` or `forget`,
 * so no child outlives its test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "control.hpp"
#include "file_io.hpp"
#include "loopback.hpp"
#include "test_support.hpp"

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The fake service as a child process with extra environment variables; ended with SIGTERM.
class FakeAgentd {
  public:
    // The binary path becomes `argv[0]`, and `posix_spawn` does no path search, so it must be a
    // full path. `try_emplace` names this process as the test program unless the caller already
    // set that variable.
    FakeAgentd(std::vector<std::string> args, const test::EnvChanges& vars) {
        args.insert(args.begin(), FAKE_AGENTD_PATH);
        auto changes = vars;
        changes.try_emplace(test::test_program_variable, std::to_string(::getpid()));
        auto env_text = test::environment_with(changes);
        const auto argv = test::c_strings(args);
        const auto envp = test::c_strings(env_text);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start the fake service");
        }
    }
    // One owner per child, so each pid is stopped and waited for once.
    FakeAgentd(const FakeAgentd&) = delete;
    FakeAgentd& operator=(const FakeAgentd&) = delete;
    // `pid_` is -1 after `stop` or `forget`, so a child already reaped is neither signalled nor
    // waited for again.
    ~FakeAgentd() {
        if (pid_ > 0) stop();
    }

    pid_t pid() const { return pid_; }
    /// For a child that was already waited for.
    void forget() { pid_ = -1; }

    /// Sends SIGTERM and yields the exit status (-1 when it did not exit normally).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // The tests expect 0 here, so the service must catch SIGTERM and exit normally; death by
        // the signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// The request log's stamps are checked against this, so they must be nanoseconds on the wall clock
// too.
std::int64_t realtime_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Gives "" when nothing listens. Otherwise it reads until the server closes the connection, an
// error occurs, or 5 s pass with no data, so a whole reply depends on the server closing.
std::string http_get(std::uint16_t port, const std::string& target) {
    const shell::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = test::loopback(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return "";
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    while (test::wait_readable(fd.get(), milliseconds(5000))) {
        const auto n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

TEST(FakeAgentd, PublishesItsRecordAndServesTheInterface) {
    test::TempFolder tmp;
    const auto log = tmp / "requests.log";
    FakeAgentd agentd({"--config-dir", tmp / "config"}, {{"FAKE_AGENTD_REQUEST_LOG", log},
                                                         {"FAKE_AGENTD_READY_FILE", tmp / "ready"},
                                                         {"FAKE_AGENTD_TOKEN", "t o#k"}});
    // The ready file shows the service has written its record and can serve.
    ASSERT_TRUE(test::eventually([&] { return test::exists(tmp / "ready"); }, 10s));

    // Points the record lookup at the service's config folder.
    const test::ScopedEnv env({.home = tmp / "home", .config_dir = tmp / "config"});
    const auto record = shell::read_control_info();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->token, "t o#k");
    EXPECT_EQ(record->pid, static_cast<std::uint32_t>(agentd.pid()));

    const auto before = realtime_ns();
    const auto page = http_get(record->port, "/ui/?t=x");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(page.find("<title>agentd test page</title>"), std::string::npos);
    EXPECT_TRUE(http_get(record->port, "/favicon.ico").starts_with("HTTP/1.1 404 "));
    const auto after = realtime_ns();

    // The probe of read_control_info sent no request line, so only the two GETs are there.
    std::vector<std::string> lines;
    // Each line is "<digits> <request line>": the first non-digit must be the space, and the stamp
    // must fall between the times taken before and after the requests.
    for (const auto& line : test::split_lines(test::read_file(log))) {
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_GT(space, 0u) << line;
        ASSERT_EQ(line.find_first_not_of("0123456789"), space) << line;
        const auto stamp = std::stoll(line.substr(0, space));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        lines.push_back(line.substr(space + 1));
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GET /ui/?t=x HTTP/1.1", "GET /favicon.ico HTTP/1.1"}));
    EXPECT_EQ(agentd.stop(), 0);
}

// Given a config file, the service writes control.json to that file's folder. With
// FAKE_AGENTD_NO_LISTEN its record names a port that nothing serves: parsing the text accepts it,
// while `read_control_info`, which probes the port, gives nothing.
TEST(FakeAgentd, TakesTheFolderOfItsConfigFileAndCanNameADeadPort) {
    test::TempFolder tmp;
    FakeAgentd agentd({"--config", tmp / "agentd.toml"},
                      {{"FAKE_AGENTD_NO_LISTEN", "1"}, {"FAKE_AGENTD_READY_FILE", tmp / "ready"}});
    ASSERT_TRUE(test::eventually([&] { return test::exists(tmp / "ready"); }, 10s));

    const auto record = shell::parse_control_info(test::read_file(tmp / "control.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_NE(record->port, 0);
    EXPECT_EQ(record->token, "fake-agentd-token");
    const test::ScopedEnv env({.config_dir = tmp.path()});
    EXPECT_EQ(shell::read_control_info(), std::nullopt);
    EXPECT_EQ(agentd.stop(), 0);
}

// Its exit status once it has ended by itself, within 10 s; nothing when it still runs.
std::optional<int> end_by_itself(FakeAgentd& agentd) {
    // With WNOHANG, `waitpid` returns 0 while the child runs, its pid once it has ended, and -1 on
    // error.
    int status = -1;
    pid_t ended = 0;
    test::eventually(
        [&] {
            ended = ::waitpid(agentd.pid(), &status, WNOHANG);
            return ended != 0;
        },
        10s);
    // Still running, or an error, both give nothing.
    if (ended != agentd.pid()) return std::nullopt;
    // The child is reaped, so the destructor must not signal or wait for it.
    agentd.forget();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FakeAgentd, EndsByItselfWhenGivenALifetime) {
    test::TempFolder tmp;
    FakeAgentd agentd({"--config-dir", tmp.path()}, {{"FAKE_AGENTD_EXIT_AFTER_MS", "300"}});
    EXPECT_EQ(end_by_itself(agentd), 0) << "a 300 ms lifetime";
}

// A copy that the fake launchctl starts detached is no child of the test program, and must not
// outlive it all the same.
TEST(FakeAgentd, EndsWithTheTestProgramItIsGiven) {
    test::TempFolder tmp;
    const pid_t program = test::fork_tied();
    ASSERT_GE(program, 0);
    if (program == 0) {
        for (;;) ::pause();
    }
    // A child that only waits for signals is named as the test program, replacing the default of
    // this process.
    FakeAgentd agentd({"--config-dir", tmp.path()},
                      {{test::test_program_variable, std::to_string(program)},
                       {"FAKE_AGENTD_READY_FILE", tmp / "ready"}});
    ASSERT_TRUE(test::eventually([&] { return test::exists(tmp / "ready"); }, 10s));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // A 0 shows the service saw that process end and exited normally, without any SIGTERM.
    EXPECT_EQ(end_by_itself(agentd), 0);
}

}  // namespace
