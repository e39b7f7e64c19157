/*
 * Tests the agent start-up path: waiting for the service through injected read, clock and pause
 * seams, a pause that outlasts signals, and provisioning that writes the configuration, makes the
 * shared folder, writes the launch-agent file and runs launchctl. It also tests where the agent
 * executable is looked for. FakeWorld stands in for time and the service: its clock moves only on
 * pauses and on read costs, so deadlines are checked without sleeping. ProvisionAgent records
 * every launchctl run and agent lookup, so each test can see how far provisioning got before it
 * stopped. AgentBesideACopiedProgram runs a copied probe program and reads its two output lines.
 */
#include "provision.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>

#include "test_support.hpp"

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFolder;

namespace {

// The one answer a FakeWorld read returns once the service is up; results are compared to it whole
// with EXPECT_EQ.
const shell::ControlInfo service{8080, "token", 42};

// Simulated uptime: pauses move it on, and so may reads, as a probe takes time.
struct FakeWorld {
    // The defaults give a service that never answers and reads that take no time.
    explicit FakeWorld(int up_at_read = 0, std::chrono::nanoseconds cost = 0ns)
        : service_up_at_read(up_at_read), read_cost(cost) {}

    // The 1-based count of the first read that succeeds; every later read succeeds too. For
    // example, 3 means reads one and two fail and the third returns service.
    int service_up_at_read;  // 0: never
    // Added to the clock after each read's start is recorded, so read_times hold start times and
    // not end times.
    std::chrono::nanoseconds read_cost;
    // Starts away from zero so that checks against 5000s show the first read happens at once,
    // before any pause.
    std::chrono::nanoseconds now = 5000s;
    std::vector<std::chrono::nanoseconds> read_times;
    std::vector<std::chrono::nanoseconds> pauses;

    // The lambdas capture this, so the FakeWorld must outlive the seams. ProvisionAgent assigns a
    // new FakeWorld into the same object and then asks for fresh seams, which still point at it.
    shell::AgentWaitSeams seams() {
        return {
            .read = [this]() -> std::optional<shell::ControlInfo> {
                read_times.push_back(now);
                now += read_cost;
                const int reads = static_cast<int>(read_times.size());
                // The count includes the read just recorded, so the first read counts as 1.
                if (service_up_at_read != 0 && reads >= service_up_at_read) return service;
                return std::nullopt;
            },
            .now = [this] { return now; },
            .pause =
                [this](std::chrono::nanoseconds d) {
                    pauses.push_back(d);
                    now += d;
                },
        };
    }
};

// A service first up at read n must cost exactly n reads and n-1 pauses of 250 ms, with none
// before the first read. For example, 13 gives 12 pauses and a last read at 3 s. 81 puts the last
// read at exactly 20 s, the latest that still counts.
TEST(WaitForAgent, ReadsAtOnceThenAfterEachPauseUntilTheServiceAnswers) {
    for (const int up_at : {1, 2, 13, 81}) {
        FakeWorld world(up_at);
        EXPECT_EQ(shell::wait_for_agent(world.seams()), service) << up_at;
        ASSERT_EQ(world.read_times.size(), static_cast<std::size_t>(up_at));
        EXPECT_EQ(world.read_times.front(), 5000s);
        EXPECT_EQ(world.pauses, std::vector<std::chrono::nanoseconds>(up_at - 1, 250ms));
    }
}

TEST(WaitForAgent, GivesUpAfterTwentySecondsWithTheLastReadAtTheDeadline) {
    FakeWorld world;
    EXPECT_EQ(shell::wait_for_agent(world.seams()), std::nullopt);
    // Reads at 0, 0.25, ..., 20 s: the read at exactly 20 s fails and the clock is then at the
    // deadline, so there is no further pause.
    ASSERT_EQ(world.read_times.size(), 81u);
    EXPECT_EQ(world.read_times.back() - world.read_times.front(), 20s);
    EXPECT_EQ(world.pauses.size(), 80u);

    // A build that waits less (the end-to-end tests' copy) gives up at its own limit.
    FakeWorld short_wait;
    auto seams = short_wait.seams();
    // limit replaces the 20 s default; with a 3 s limit, 12 pauses of 250 ms put the last read at
    // exactly 3 s.
    seams.limit = 3s;
    EXPECT_EQ(shell::wait_for_agent(seams), std::nullopt);
    EXPECT_EQ(short_wait.read_times.back() - short_wait.read_times.front(), 3s);
}

TEST(WaitForAgent, DeadlineIsTestedOnlyAfterAFailedRead) {
    // 400 ms read + 250 ms pause per round: the 31st read starts at 19.5 s and fails at 19.9 s,
    // before the deadline, so a 32nd read starts at 20.15 s; when it fails the wait ends.
    FakeWorld never(0, 400ms);
    EXPECT_EQ(shell::wait_for_agent(never.seams()), std::nullopt);
    EXPECT_EQ(never.read_times.size(), 32u);
    // The clock ends after 31 rounds of read plus pause and the 32nd read's cost, with no pause
    // after the last failure: 20.15 s + 0.4 s = 20.55 s.
    EXPECT_EQ(never.now - 5000s, 31 * 650ms + 400ms);

    // That 32nd read, made past the deadline, still counts when it finds the service.
    FakeWorld late(32, 400ms);
    EXPECT_EQ(shell::wait_for_agent(late.seams()), service);
    // The 32nd read starts 31 rounds in, at 20.15 s, already past the 20 s limit.
    EXPECT_EQ(late.read_times.back() - 5000s, 31 * 650ms);
}

// Does nothing. It only has to exist so that SIGALRM interrupts the sleep instead of ending the
// process, which is the signal's default action.
void on_alarm(int) {}

TEST(PauseThread, LastsTheWholeDurationEvenWhenASignalCutsIn) {
    struct sigaction action {};
    action.sa_handler = on_alarm;  // no SA_RESTART: the sleep is interrupted
    struct sigaction previous {};
    ::sigaction(SIGALRM, &action, &previous);
    // it_interval stays zero, so the timer fires once, 20 ms into the 120 ms pause.
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);

    const auto start = shell::uptime_now();
    shell::pause_thread(120ms);
    const auto elapsed = shell::uptime_now() - start;

    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsed, 120ms);
}

// HOME and the config folder are moved into a temporary folder, launchctl is replaced by a
// recorder whose every run reports status 0, and the agent lookup returns a path unless a test
// resets it.
class ProvisionAgent : public ::testing::Test {
  protected:
    TempFolder dir;
    std::string home = dir / "home";
    std::string config_dir = dir / "config";
    std::string plist = home + "/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist";
    // Declared after dir and the paths, so it is built once they hold their values and is
    // destroyed before the folder is removed.
    ScopedEnv env{{.home = home, .config_dir = config_dir}};

    // The service answers on the third read unless a test replaces the world.
    FakeWorld world{3};
    std::vector<std::vector<std::string>> launchctl_calls;
    std::vector<std::string> launchctl_programs;
    int locate_calls = 0;
    // SetUp writes a small script here; reset() makes the lookup find nothing.
    std::optional<shell::Path> agent = dir / "agentd";

    shell::ProvisionSeams seams() {
        return {
            .launchctl = "/opt/test/launchctl",
            .run = [this](const std::string& program,
                          const std::vector<std::string>& args) -> std::optional<int> {
                launchctl_programs.push_back(program);
                launchctl_calls.push_back(args);
                return 0;
            },
            .locate_agent =
                [this] {
                    ++locate_calls;
                    return agent;
                },
            .wait = world.seams(),
        };
    }

    void SetUp() override { test::write_file(dir / "agentd", "#!/bin/sh\n"); }
};

// A first run must write the configuration, the shared folder and the launch-agent file, run
// bootout before bootstrap through the build's launchctl, and wait three reads.
TEST_F(ProvisionAgent, FirstStartWritesEverythingRegistersAndWaits) {
    EXPECT_EQ(shell::provision_agent(seams()), service);
    EXPECT_FALSE(test::read_file(config_dir + "/agentd.toml").empty());
    EXPECT_TRUE(test::is_folder(home + "/POSMEL Assets"));
    EXPECT_EQ(test::read_file(plist),
              shell::launch_agent_text(*agent, config_dir + "/agentd.toml",
                                       home + "/Library/Logs/posmel-assets/agentd.log"));
    ASSERT_EQ(launchctl_calls.size(), 2u);
    EXPECT_EQ(launchctl_calls[0][0], "bootout");
    EXPECT_EQ(launchctl_calls[1][0], "bootstrap");
    EXPECT_EQ(launchctl_programs, std::vector<std::string>(2, "/opt/test/launchctl"))
        << "each run is of the launchctl program the build names";
    EXPECT_EQ(world.read_times.size(), 3u);

    // A later start: nothing changed, so no bootout; the configuration stays as it is.
    test::write_file(config_dir + "/agentd.toml", "edited by the user");
    launchctl_calls.clear();
    // This answers on the first read; seams() is called again below, so the wait uses it.
    world = FakeWorld(1);
    EXPECT_EQ(shell::provision_agent(seams()), service);
    ASSERT_EQ(launchctl_calls.size(), 1u);
    EXPECT_EQ(launchctl_calls[0][0], "bootstrap");
    EXPECT_EQ(test::read_file(config_dir + "/agentd.toml"), "edited by the user");
}

// A regular file where the config folder belongs makes configuration fail. Provisioning must then
// stop with no lookup, no launchctl run, no read and nothing made under home.
TEST_F(ProvisionAgent, ConfigurationFailureEndsTheRoadBeforeAnythingElse) {
    test::write_file(config_dir, "in the way");
    EXPECT_EQ(shell::provision_agent(seams()), std::nullopt);
    EXPECT_EQ(locate_calls, 0);
    EXPECT_TRUE(launchctl_calls.empty());
    EXPECT_TRUE(world.read_times.empty());
    EXPECT_FALSE(test::exists(home));
}

// With no agent found, the configuration and the shared folder already exist, but nothing under
// Library is written and launchctl never runs.
TEST_F(ProvisionAgent, MissingAgentEndsTheRoadAfterConfigAndSharedFolder) {
    agent.reset();
    EXPECT_EQ(shell::provision_agent(seams()), std::nullopt);
    EXPECT_TRUE(test::exists(config_dir + "/agentd.toml"));
    EXPECT_TRUE(test::is_folder(home + "/POSMEL Assets"));
    EXPECT_FALSE(test::exists(home + "/Library"));
    EXPECT_TRUE(launchctl_calls.empty());
    EXPECT_TRUE(world.read_times.empty());
}

// The test is skipped when something already stands where the real lookup looks, since the lookup
// would then succeed.
TEST_F(ProvisionAgent, RealLookupFindsNoAgentBesideTheTestProgram) {
    const auto candidate = shell::agent_executable_candidate();
    ASSERT_TRUE(candidate);
    if (test::exists(*candidate)) GTEST_SKIP() << "something named agentd sits beside the tests";
    EXPECT_EQ(shell::agent_executable_path(), std::nullopt);
    auto real_lookup = seams();
    // Only the lookup is real; launchctl and the wait stay fakes.
    real_lookup.locate_agent = shell::agent_executable_path;
    EXPECT_EQ(shell::provision_agent(real_lookup), std::nullopt);
    EXPECT_TRUE(test::is_folder(home + "/POSMEL Assets"));
    EXPECT_TRUE(launchctl_calls.empty());
}

// A copy of a program that asks where agentd is, in a folder of the test's own: where agentd
// belongs is then known without asking the code under test.
class AgentBesideACopiedProgram : public ::testing::Test {
  protected:
    TempFolder dir;
    // canonical resolves any links in the temporary path, so the expected paths are in resolved
    // form.
    std::string folder = std::filesystem::canonical(dir.path()).string() + "/app";
    std::string program = folder + "/shell";
    std::string agent = folder + "/agentd";

    void SetUp() override {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(AGENT_LOOKUP_PROBE, program);
    }

    struct Lookup {
        std::string candidate;
        std::string found;  // "-" for nothing
    };
    // Runs the copy through the shell, quoted, and takes the first output line as the candidate
    // and the second as what was found. Any other line count yields a candidate holding the raw
    // output, so the failed expectation shows it.
    Lookup look() const {
        const std::string output = test::command_output("'" + program + "'");
        const auto lines = test::split_lines(output);
        if (lines.size() != 2) return {"no answer: " + output, ""};
        return {lines[0], lines[1]};
    }
};

TEST_F(AgentBesideACopiedProgram, SitsBesideThisProcess) {
    EXPECT_EQ(look().candidate, agent);
}

// Anything that exists once links are followed counts as found: a program, a folder or a link to
// an existing file. Nothing, or a dangling link, reports "-".
TEST_F(AgentBesideACopiedProgram, AnythingThatStandsThereOnceLinksAreFollowedIsFound) {
    using test::OddEntry;
    const struct {
        const char* what;
        std::function<void()> make;
        bool found;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a program", [&] { std::filesystem::copy_file("/bin/true", agent); }, true},
        {"a folder", [&] { test::make_odd_entry(OddEntry::folder, agent, ""); }, true},
        {"a link to a file elsewhere",
         [&] { test::make_odd_entry(OddEntry::link_to_file_elsewhere, agent, dir / "real"); },
         true},
        {"a dangling link",
         [&] { test::make_odd_entry(OddEntry::dangling_link, agent, dir / "real"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with nothing at the agent path and no link target left from the case
        // before.
        std::filesystem::remove_all(agent);
        std::filesystem::remove_all(dir / "real");
        c.make();
        const auto lookup = look();
        EXPECT_EQ(lookup.candidate, agent);
        EXPECT_EQ(lookup.found, c.found ? agent : "-");
    }
}

// Files standing where the shared folder and the LaunchAgents folder belong do not stop
// provisioning: the shared-folder file is left untouched, and bootout and bootstrap still run in
// that order.
TEST_F(ProvisionAgent, BlockedSharedFolderAndLaunchAgentFolderDoNotStopTheRoad) {
    std::filesystem::create_directories(home + "/Library");
    test::write_file(home + "/POSMEL Assets", "in the way");
    test::write_file(home + "/Library/LaunchAgents", "in the way");
    EXPECT_EQ(shell::provision_agent(seams()), service);
    EXPECT_EQ(test::read_file(home + "/POSMEL Assets"), "in the way");
    ASSERT_EQ(launchctl_calls.size(), 2u);
    EXPECT_EQ(launchctl_calls[0][0], "bootout");
    EXPECT_EQ(launchctl_calls[1][0], "bootstrap");
}

}  // namespace
