// The built shell's way to its window, watched from outside: the files it leaves, the launchctl
// calls it makes, what the service is asked for and the page the window shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "loopback.hpp"
#include "sandbox.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Builds the request line in the form `ui_requests` returns it, with the log's first field already
// dropped, so an equality check also fails if the window used another method or HTTP version.
std::string ui_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1";
}

// Polls until the fake service has logged at least one /ui/ request, then reads the log again, so
// a later duplicate request shows up in the callers' equality checks only if it arrived before
// this read.
Lines ui_requests_once_served(const Sandbox& box) {
    eventually([&] { return !box.ui_requests().empty(); }, generous);
    return box.ui_requests();
}

// One escaping case: `name` labels the instantiation in failure output and in the test name,
// `token` is handed to the fake service through FAKE_AGENTD_TOKEN, and `target` is the exact
// request target the shell must produce from it.
struct TokenCase {
    const char* name;
    std::string token;
    std::string target;  // what the window asks the service for
};

// gtest finds this overload by argument-dependent lookup, so failure messages print the case's
// name instead of the struct's raw bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class FastPath : public ::testing::TestWithParam<TokenCase> {};

// The service is started before the shell, with an explicit configuration folder, and is awaited,
// so the shell meets a service that already listens; the home and configuration trees must then
// come out identical down to inode, size and timestamps.
TEST_P(FastPath, OpensTheRunningServiceAndLeavesHomeAndConfigurationAlone) {
    Sandbox box;
    const std::string config = box.path("config");
    box.env["AGENTD_CONFIG_DIR"] = config;
    box.env["FAKE_AGENTD_TOKEN"] = GetParam().token;
    box.env["FAKE_AGENTD_READY_FILE"] = box.path("ready");
    // The fake service gets the sandbox's environment, including the configuration folder set just
    // above.
    box.start(FAKE_AGENTD_EXE, {"--config-dir", config});
    // Without this wait the shell could start before the service listens and would not take the
    // path under test.
    ASSERT_TRUE(eventually([&] { return exists(box.path("ready")); }, generous));
    // The snapshots are taken after readiness, so anything the fake service itself wrote is part
    // of the baseline, not counted against the shell.
    const auto home_before = tree(box.home());
    const auto config_before = tree(config);

    // Starting the shell resets the sandbox's start time, so the window's timing is measured from
    // the shell and not from the service.
    Process& shell = box.start(POSMEL_SHELL_EXE);
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(shown.page, Page::service);
    // Exact equality demands a single /ui/ request whose target is escaped as the case expects.
    EXPECT_EQ(ui_requests_once_served(box), Lines{ui_request(GetParam().target)});
    EXPECT_EQ(tree(box.home()), home_before);
    EXPECT_EQ(tree(config), config_before);
}

// Worked cases: a space becomes %20, `"` %22, `<` %3C and `>` %3E, while `#` cuts the target
// short. The lambda names each instance after its case, e.g. the suffix /Plain.
INSTANTIATE_TEST_SUITE_P(
    Tokens, FastPath,
    ::testing::Values(TokenCase{"Plain", "fast-path-token", "/ui/?t=fast-path-token"},
                      TokenCase{"Space", "two words", "/ui/?t=two%20words"},
                      // The "#" begins the fragment, which never reaches the server.
                      TokenCase{"Hash", "before#after", "/ui/?t=before"},
                      TokenCase{"Quotes", "a\"<b>", "/ui/?t=a%22%3Cb%3E"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener that stands in for a proxy: it only tells whether anyone connected to it.
class ProxyTrap {
  public:
    // The port belongs to the listener, so each trap has its own loopback address.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    // Asks for a connection without waiting, so it reports only connections made before this call.
    bool was_used() const { return listener_.accept(0ms).has_value(); }

  private:
    // Held for the trap's whole life so the port stays bound while the shell runs.
    test::Listener listener_;
};

// The proxy variables are set only after the fake service is ready, so they reach the shell alone;
// the window must still show the service's page after exactly one /ui/ request, and the trap must
// have seen no connection.
TEST(FastPathBehindAProxy, TheServiceIsReachedDirectly) {
    ProxyTrap proxy;
    Sandbox box;
    const std::string config = box.path("config");
    box.env["AGENTD_CONFIG_DIR"] = config;
    box.env["FAKE_AGENTD_READY_FILE"] = box.path("ready");
    box.start(FAKE_AGENTD_EXE, {"--config-dir", config});
    ASSERT_TRUE(eventually([&] { return exists(box.path("ready")); }, generous));

    // Both lower- and upper-case spellings and three schemes point at the trap, so the check fails
    // if the shell honours any of these variables for the loopback service.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY"}) {
        box.env[name] = proxy.url();
    }
    box.env["no_proxy"] = "example.invalid";
    Process& shell = box.start(POSMEL_SHELL_EXE);
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(shown.page, Page::service);
    // Only the count is checked here, since the token is the sandbox default.
    EXPECT_EQ(ui_requests_once_served(box).size(), 1u);
    EXPECT_FALSE(proxy.was_used());
}

// A first start with the sandbox's default environment; the window and page are checked first,
// then the files and launchctl calls left behind.
TEST(ProvisioningRoad, FirstStartWritesItsFilesRegistersTheAgentAndOpensTheService) {
    Sandbox box;
    box.env["FAKE_AGENTD_TOKEN"] = "first start";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    // The content area is 720 high, so a window height between 720 and 779 leaves under 60 rows
    // for the menu bar.
    EXPECT_EQ(shown.window->width, 1100);
    EXPECT_GE(shown.window->height, 720);
    EXPECT_LT(shown.window->height, 780) << "720 for the page, the rest for the menu bar";
    EXPECT_EQ(shown.page, Page::service);
    EXPECT_EQ(ui_requests_once_served(box), Lines{ui_request("/ui/?t=first%20start")});

    // Order matters: a bootout of the target comes before the bootstrap of the user's domain with
    // the launch agent file, each as a tab-separated line from the fake launchctl's log.
    EXPECT_EQ(box.launchctl_calls(),
              (Lines{"bootout\t" + Sandbox::target(),
                     "bootstrap\t" + Sandbox::domain() + "\t" + box.launch_agent_file()}));
    const std::string config = read_file(box.config_file());
    EXPECT_TRUE(config.starts_with("# POSMEL Assets の常駐サービス設定")) << config;
    EXPECT_TRUE(config.ends_with("\ntarget_dir = \"" + box.shared_folder() + "\"\n")) << config;
    // No temporary copy of the configuration may be left next to it.
    EXPECT_FALSE(exists(box.config_dir() + "/agentd.toml.tmp"));
    EXPECT_TRUE(fs::is_directory(box.shared_folder()));
    const std::string plist = read_file(box.launch_agent_file());
    // The argument array must hold the agent's path, `--config` and the configuration file, in
    // that order and with no whitespace between the tags.
    EXPECT_NE(plist.find("<array><string>" + box.agent() + "</string><string>--config</string>" +
                         "<string>" + box.config_file() + "</string></array>"),
              std::string::npos)
        << plist;
    // launchd's stand-in sent the service's output where the launch agent asked it to.
    EXPECT_NE(read_file(box.log_file()).find("fake_agentd: pid"), std::string::npos);
}

// The first shell is killed so it cannot tidy up, its service is stopped to leave a stale record,
// and the second start must wait that record out, add only a bootstrap and leave the launch agent
// file and configuration untouched.
TEST(ProvisioningRoad, LaterStartKeepsTheLaunchAgentAndWaitsOutAStaleRecord) {
    Sandbox box;
    box.env["FAKE_AGENTD_TOKEN"] = "first";
    Process& first = box.start();
    ASSERT_EQ(box.await_window().page, Page::service) << first.err();
    // SIGKILL gives the shell no chance to react before it ends.
    first.kill(SIGKILL);
    first.wait(5s);
    // A zero timeout makes each probe immediate; `eventually` repeats it until no window with the
    // title remains.
    ASSERT_TRUE(eventually([] { return !find_window(window_title, 0ms); }, generous));
    // The service stops and leaves its record behind, naming a port on which nothing listens.
    box.stop_agents();
    // Without the leftover record this test would not reach the stale-record path at all.
    ASSERT_TRUE(exists(box.config_dir() + "/control.json"));
    const auto plist_before = identity(box.launch_agent_file());
    const auto config_before = identity(box.config_file());
    // The count lets the check below look only at calls made by the second shell.
    const auto calls_before = box.launchctl_calls().size();

    // The new service takes its time, so the wait reads the stale record several times.
    box.env["FAKE_AGENTD_TOKEN"] = "second";
    // A 3000 ms delay keeps the new service silent long enough for the shell to read the stale
    // record more than once.
    box.env["FAKE_AGENTD_DELAY_MS"] = "3000";
    Process& second = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << second.err();
    EXPECT_EQ(shown.page, Page::service);
    // Two /ui/ requests in all: one from the first shell and one from the second.
    ASSERT_TRUE(eventually([&] { return box.ui_requests().size() == 2; }, generous));
    EXPECT_EQ(box.ui_requests().back(), ui_request("/ui/?t=second"));

    const auto calls = box.launchctl_calls();
    // Slicing from the earlier count, e.g. two earlier calls and three now, leaves exactly the
    // second shell's calls, which must be a lone bootstrap with no bootout.
    EXPECT_EQ(Lines(calls.begin() + static_cast<long>(calls_before), calls.end()),
              Lines{"bootstrap\t" + Sandbox::domain() + "\t" + box.launch_agent_file()});
    EXPECT_EQ(identity(box.launch_agent_file()), plist_before);
    EXPECT_EQ(identity(box.config_file()), config_before);
}

// The fake launchctl fails the bootstrap; the shell must then issue `kickstart -k` on the same
// target and still reach the service's page.
TEST(ProvisioningRoad, AFailedBootstrapIsFollowedByAKickstart) {
    Sandbox box;
    box.env["FAKE_LAUNCHCTL_FAIL_BOOTSTRAP"] = "1";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(shown.page, Page::service);
    EXPECT_EQ(box.launchctl_calls(),
              (Lines{"bootout\t" + Sandbox::target(),
                     "bootstrap\t" + Sandbox::domain() + "\t" + box.launch_agent_file(),
                     "kickstart\t-k\t" + Sandbox::target()}));
}

TEST(ProvisioningRoad, WithoutAgentdBesideTheShellTheFallbackComesAtOnce) {
    // With no agent beside the shell, the configuration and shared folder are still made, but no
    // launch agent file is written, no launchctl call is made, and the fallback comes before the
    // wait limit.
    Sandbox box(Sandbox::Agent::missing);
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    expect_fallback(shown, When::at_once);
    EXPECT_TRUE(exists(box.config_file()));
    EXPECT_TRUE(fs::is_directory(box.shared_folder()));
    EXPECT_FALSE(exists(box.launch_agent_file()));
    EXPECT_EQ(box.launchctl_calls(), Lines{});
}

TEST(ProvisioningRoad, AConfigurationFolderThatCannotBeMadeEndsTheRoadAtOnce) {
    Sandbox box;
    // A plain file stands where the configuration folder's parent must be, so creating the folder
    // under it fails.
    const std::string blocker = box.path("blocker");
    write_file(blocker, "a plain file\n");
    const auto blocker_before = identity(blocker);
    box.env["AGENTD_CONFIG_DIR"] = blocker + "/config";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    expect_fallback(shown, When::at_once);
    // Identity and content both unchanged show the shell neither rewrote nor replaced the blocking
    // file.
    EXPECT_EQ(identity(blocker), blocker_before);
    EXPECT_EQ(read_file(blocker), "a plain file\n");
    // No shared folder shows the road ends before that step.
    EXPECT_FALSE(exists(box.shared_folder()));
    EXPECT_FALSE(exists(box.launch_agent_file()));
    EXPECT_EQ(box.launchctl_calls(), Lines{});
}

TEST(ProvisioningRoad, AFolderNamedAgentdPassesTheCheck) {
    // A directory at the agent's path is enough for the shell to go on to launchctl and name that
    // path in the launch agent file.
    Sandbox box(Sandbox::Agent::folder);
    box.start();
    // Only the calls are awaited, not the window; the second call, after the bootout, must be the
    // bootstrap.
    ASSERT_TRUE(eventually([&] { return box.launchctl_calls().size() >= 2; }, generous));
    EXPECT_EQ(box.launchctl_calls()[1],
              "bootstrap\t" + Sandbox::domain() + "\t" + box.launch_agent_file());
    EXPECT_NE(read_file(box.launch_agent_file()).find("<string>" + box.agent() + "</string>"),
              std::string::npos);
}

// The one case that waits out the product's whole 20 s; the others that only need the wait to
// run out take the short copy.
TEST(ProvisioningRoad, AServiceThatNeverAnswersEndsOnTheFallbackAfterTheWait) {
    Sandbox box;
    // The fake service writes its record but never listens, so the shell waits out the whole
    // product limit, sends no /ui/ request, and makes just the bootout and bootstrap calls.
    box.env["FAKE_AGENTD_NO_LISTEN"] = "1";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    expect_fallback(shown, When::after_the_wait);
    EXPECT_TRUE(exists(box.config_dir() + "/control.json")) << "the service named its dead port";
    EXPECT_EQ(box.ui_requests(), Lines{});
    EXPECT_EQ(box.launchctl_calls().size(), 2u);
}

}  // namespace
