/*
 * Tests the shell's launch-agent support on macOS. It covers the property-list text built from the
 * agent, config and log paths, the XML escaping that text relies on, and installing the file under
 * the user's home only when its bytes differ. It also covers the launchctl bootout, bootstrap and
 * kickstart sequence, first with an injected runner and then with a fake launchctl program. HOME
 * is redirected with ScopedEnv and every file lives in a TempFolder. The install tests share the
 * InstallLaunchAgent fixture, whose members depend on one another in declaration order.
 */
#include "launch_agent.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>

#include "test_support.hpp"

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFolder;

namespace {

// Builds the exact bytes launch_agent_text must produce. The three paths are spliced in as given,
// with no escaping here, so callers pass them already escaped or made lossy. The log path appears
// twice, for standard output and for standard error.
std::string expected_plist(const std::string& agent, const std::string& config,
                           const std::string& log) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key><string>jp.co.kestrane.posmel-assets.agent</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array><string>" +
           agent + "</string><string>--config</string><string>" + config +
           "</string></array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
           "  <key>ThrottleInterval</key><integer>30</integer>\n"
           "  <key>ProcessType</key><string>Background</string>\n"
           "  <key>StandardOutPath</key><string>" +
           log +
           "</string>\n"
           "  <key>StandardErrorPath</key><string>" +
           log +
           "</string>\n"
           "</dict>\n"
           "</plist>\n";
}

// Output of a command line, without the one line feed xmllint puts after an XPath string.
std::string capture(const std::string& command) {
    std::string output = test::command_output(command);
    // Only the single final line feed is removed, so carriage returns and line feeds inside a
    // read-back path, as in the CR/LF row below, survive.
    if (output.ends_with('\n')) output.pop_back();
    return output;
}

// The space in this path needs no escaping, so the plist must carry it exactly as written.
constexpr const char* agent = "/Applications/POSMEL Assets.app/Contents/MacOS/agentd";

}  // namespace

// Each row sets HOME and expects both derived paths under it. A trailing slash on HOME is dropped
// rather than doubled. Only &, < and > are escaped, while quotes and the backslash stay.
// Ill-formed bytes in HOME come out as the U+FFFD characters the row shows.
TEST(LaunchAgentText, NamesTheThreePathsEscaped) {
    const struct {
        std::string home;
        std::string home_text;  // as it must appear in the file
    } cases[] = {
        {"/Users/u", "/Users/u"},
        {"/Users/u/", "/Users/u"},
        {"/Users/桜", "/Users/桜"},
        {R"(/Users/R&D "q" 'a' \ <x>)", R"(/Users/R&amp;D "q" 'a' \ &lt;x&gt;)"},
        {"/Users/\xFF\xE3\x81", "/Users/\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        // The ScopedEnv lives for one loop pass only, so each row runs under its own HOME.
        ScopedEnv env({.home = c.home});
        // config_file_path is read while the row's HOME is in effect, and the same path is handed
        // back to launch_agent_text. The expected text therefore checks both how the path is
        // derived and how it is escaped.
        const std::string config = shell::config_file_path();
        EXPECT_EQ(shell::launch_agent_text(agent, config, shell::log_file_path()),
                  expected_plist(
                      agent, c.home_text + "/Library/Application Support/posmel-assets/agentd.toml",
                      c.home_text + "/Library/Logs/posmel-assets/agentd.log"));
    }
}

// Tab and line feed pass through, but a carriage return becomes &#13;. Other control bytes, NUL
// included, each become U+FFFD, as do U+FFFE and U+FFFF, while U+FFFC stays. DEL and the two bytes
// after it pass unchanged. Text that already looks like an entity is escaped again rather than
// kept.
TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlCannotCarry) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"R&D <x> y", "R&amp;D &lt;x&gt; y"},
        {"&amp;", "&amp;amp;"},
        {"&lt;>", "&amp;lt;&gt;"},
        {R"("q" 'a' \)", R"("q" 'a' \)"},
        {"a\tb\nc", "a\tb\nc"},
        {"a\rb", "a&#13;b"},
        {std::string("\0\x01\x08\x0B\x0C\x0E\x1F|", 8),
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|"},
        {"\x7F\xC2\x85", "\x7F\xC2\x85"},
        {"\uFFFE\uFFFF\uFFFD\uFFFC", "\uFFFD\uFFFD\uFFFD\uFFFC"},
        {"桜", "桜"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::xml_escape(c.in), c.out) << c.in;
}

// Each path goes into all three slots, and xmllint must accept the file. The agent path, the
// config path and the last dict string (standard error) are then read back by XPath. read_back is
// what must survive: line breaks come back intact, control and ill-formed bytes as U+FFFD, and ]]>
// as written.
TEST(LaunchAgentText, IsWellFormedXmlThatReadsBackThePaths) {
    const struct {
        std::string path;
        std::string read_back;
    } cases[] = {
        {"/Users/R&D/<a>/b>c/agentd", "/Users/R&D/<a>/b>c/agentd"},
        {"/Users/q\"'/\t\x01\x1B\x7F/agentd", "/Users/q\"'/\t\uFFFD\uFFFD\x7F/agentd"},
        {"/Users/cr\r/lf\n/crlf\r\n/agentd", "/Users/cr\r/lf\n/crlf\r\n/agentd"},
        {"/Users/\xFF\uFFFE]]>/agentd", "/Users/\uFFFD\uFFFD]]>/agentd"},
    };
    TempFolder dir;
    const std::string file = dir / "agent.plist";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::write_file(file, shell::launch_agent_text(c.path, c.path, c.path));
        // std::system gives 0 only when xmllint exits successfully, meaning the file parsed as
        // well-formed XML.
        EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
        for (const char* xpath : {"/plist/dict/array/string[1]", "/plist/dict/array/string[3]",
                                  "/plist/dict/string[last()]"}) {
            EXPECT_EQ(capture("xmllint --xpath 'string(" + std::string(xpath) + ")' " + file),
                      c.read_back)
                << xpath;
        }
    }
}

// Members initialise in declaration order, so dir exists before home is derived from it, and the
// paths are built before env points HOME at home. plist and config are where install_launch_agent
// is expected to work for that home.
class InstallLaunchAgent : public ::testing::Test {
  protected:
    TempFolder dir;
    std::string home = dir / "home";
    std::string plist = home + "/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist";
    std::string config = home + "/Library/Application Support/posmel-assets/agentd.toml";
    ScopedEnv env{{.home = home}};

    // The text an install for the fixture's agent and config should leave, with the log path
    // derived from home.
    std::string text() const {
        return shell::launch_agent_text(agent, config,
                                        home + "/Library/Logs/posmel-assets/agentd.log");
    }
};

// The first call writes the file, reports changed and makes the log folder. The second finds
// identical bytes, reports unchanged and leaves the modification time alone. A different agent
// path changes the text, so the third call rewrites the file.
TEST_F(InstallLaunchAgent, WritesOnFirstStartAndNotAgainWhileUnchanged) {
    const auto first = shell::install_launch_agent(agent, config);
    EXPECT_EQ(first.path, plist);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(test::read_file(plist), text());
    EXPECT_TRUE(test::is_folder(home + "/Library/Logs/posmel-assets"));

    const auto mtime = std::filesystem::last_write_time(plist);
    const auto second = shell::install_launch_agent(agent, config);
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(std::filesystem::last_write_time(plist), mtime);

    EXPECT_TRUE(shell::install_launch_agent("/Applications/Moved.app/agentd", config).changed);
    EXPECT_EQ(test::read_file(plist),
              shell::launch_agent_text("/Applications/Moved.app/agentd", config,
                                       home + "/Library/Logs/posmel-assets/agentd.log"));
}

TEST_F(InstallLaunchAgent, NewFileModeIsReadWriteForAllLessTheUmask) {
    // Home is removed on each pass, so the file is always created new. The expected mode is 0666
    // with the mask's bits cleared; for example, umask 0027 gives 0640.
    for (const mode_t mask : {0000, 0002, 0027, 0077}) {
        std::filesystem::remove_all(home);
        const auto mode = test::mode_made_under(
            mask, [&] { return shell::install_launch_agent(agent, config).path; });
        EXPECT_EQ(mode, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST_F(InstallLaunchAgent, AnyDifferenceInTheExistingFileIsAChange) {
    std::string crlf;
    // Every line feed becomes CR LF, which gives the same text for a reader but different bytes.
    for (const char c : text()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string one_space = text();
    one_space.insert(one_space.find("<dict>"), " ");
    // The same length, so only the bytes themselves tell.
    std::string one_byte = text();
    // The tag "<integer>" is nine bytes, so offset 10 is the 0 after the 3. Setting it to 1 turns
    // 30 into 31 at the same length.
    one_byte[one_byte.find("<integer>30<") + 10] = '1';
    // The other rows are one extra byte at the end, a missing first byte, and an empty file; each
    // must be overwritten with the expected text.
    const std::string cases[] = {crlf, one_space, one_byte, text() + "\xFF", text().substr(1), ""};
    std::filesystem::create_directories(home + "/Library/LaunchAgents");
    for (const auto& existing : cases) {
        test::write_file(plist, existing);
        EXPECT_TRUE(shell::install_launch_agent(agent, config).changed);
        EXPECT_EQ(test::read_file(plist), text());
    }
}

// A failed read or write is not an error. The install still reports changed and returns, and it
// goes on with the parts it can do.
TEST_F(InstallLaunchAgent, UnreadableOrUnwritablePlacesCountAsChangedAndAreIgnored) {
    // A folder at the file's path: unreadable as text and not writable.
    std::filesystem::create_directories(plist);
    EXPECT_TRUE(shell::install_launch_agent(agent, config).changed);
    EXPECT_TRUE(test::is_folder(plist));
    std::filesystem::remove(plist);

    // A plain file where the launch-agent folder belongs: the log folder is made all the same.
    std::filesystem::remove_all(home + "/Library");
    std::filesystem::create_directories(home + "/Library");
    test::write_file(home + "/Library/LaunchAgents", "in the way");
    const auto blocked = shell::install_launch_agent(agent, config);
    EXPECT_TRUE(blocked.changed);
    EXPECT_EQ(blocked.path, plist);
    EXPECT_TRUE(test::is_folder(home + "/Library/Logs/posmel-assets"));

    // A plain file where the log folder belongs: the file is still written.
    std::filesystem::remove_all(home + "/Library");
    std::filesystem::create_directories(home + "/Library");
    test::write_file(home + "/Library/Logs", "in the way");
    // The log folder cannot be made here, yet the plist must still hold the full text.
    EXPECT_TRUE(shell::install_launch_agent(agent, config).changed);
    EXPECT_EQ(test::read_file(plist), text());
}

// Each row plants an odd entry at the plist path. The install runs in a child process with a
// 30-second limit, so a hang on a FIFO or an endless read fails the row instead of stopping the
// run. A FIFO, a link to /dev/zero and a dangling link end as regular files with the text. A
// folder stays unwritten, and a link to a regular file stays a link with its target rewritten.
TEST_F(InstallLaunchAgent, OddEntriesAtThePathNeitherHangItNorLeadItOutside) {
    using test::OddEntry;
    const struct {
        const char* what;
        OddEntry kind;
        char left;     // what stands at the path afterwards, as test::entry_kind tells it
        bool written;  // whether the text can be read at the path afterwards
        bool elsewhere_rewritten;  // else nothing exists where a link pointed
    } cases[] = {
        {"a FIFO", OddEntry::fifo, 'f', true, false},
        {"a link to /dev/zero", OddEntry::link_to_dev_zero, 'f', true, false},
        // A folder may hold the user's things: it stays, and the write fails.
        {"a folder", OddEntry::folder, 'd', false, false},
        // Followed, it would make a file wherever it points.
        {"a dangling link", OddEntry::dangling_link, 'f', true, false},
        // A user may keep the file elsewhere.
        {"a link to a regular file", OddEntry::link_to_file_elsewhere, 'l', true, true},
    };
    // The link target for the link rows. It is removed on each pass, so a file left by an earlier
    // row cannot satisfy a later check.
    const std::string elsewhere = dir / "elsewhere";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(home + "/Library/LaunchAgents");
        test::make_odd_entry(c.kind, plist, elsewhere);

        const auto outcome = test::in_child_within(30s, [&] {
            const auto install = shell::install_launch_agent(agent, config);
            return install.path + (install.changed ? " changed" : " unchanged");
        });
        // Every row reports the plist path and changed, including the folder row where the write
        // fails.
        EXPECT_EQ(outcome, plist + " changed");
        if (c.elsewhere_rewritten) {
            EXPECT_EQ(test::read_file(elsewhere), text());
        } else {
            EXPECT_FALSE(test::exists(elsewhere));
        }
        const char left = test::entry_kind(plist);
        EXPECT_EQ(left, c.left);
        // Reading anything but what the row expects could hang the test itself.
        if (c.written && left == c.left) {
            EXPECT_EQ(test::read_file(plist), text());
            // The next start finds what it wrote and leaves it.
            EXPECT_FALSE(shell::install_launch_agent(agent, config).changed);
        }
    }
}

// HOME ends in a byte that is not UTF-8. The folders and the returned path keep the raw bytes,
// while the text inside uses lossy_text. The lossy and raw homes must differ, or the row would
// prove nothing.
TEST_F(InstallLaunchAgent, NonUtf8HomeMakesRawFoldersAndLossyText) {
    const std::string raw_home = dir / "h\xFF";
    ScopedEnv raw{{.home = raw_home}};
    const auto install = shell::install_launch_agent(agent, raw_home + "/c/agentd.toml");
    EXPECT_TRUE(install.changed);
    EXPECT_EQ(install.path,
              raw_home + "/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist");
    const std::string written = test::read_file(install.path);
    const std::string lossy_home = shell::lossy_text(raw_home);
    EXPECT_NE(lossy_home, raw_home);
    EXPECT_EQ(written, expected_plist(agent, lossy_home + "/c/agentd.toml",
                                      lossy_home + "/Library/Logs/posmel-assets/agentd.log"));
}

// A stub runner records each command line and answers with the row's bootstrap status. Bootout
// runs only when the plist changed, and bootstrap always runs. kickstart -k follows when bootstrap
// returns nonzero or no status. A failing bootout (3) never stops the sequence.
TEST(LaunchctlSequence, RunsBootoutBootstrapAndKickstartAsTheirCasesAsk) {
    const std::string launchctl = "/bin/launchctl";
    // The domain is gui/ followed by the uid of the process running the test.
    const std::string domain = "gui/" + std::to_string(::getuid());
    const std::string target = domain + "/jp.co.kestrane.posmel-assets.agent";
    const std::string path =
        "/Users/u/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist";
    using Line = std::vector<std::string>;
    const Line bootout = {launchctl, "bootout", target};
    const Line bootstrap = {launchctl, "bootstrap", domain, path};
    const Line kickstart = {launchctl, "kickstart", "-k", target};
    const struct {
        bool changed;
        std::optional<int> bootstrap_status;
        std::vector<Line> expected;
    } cases[] = {
        {true, 0, {bootout, bootstrap}},
        {false, 0, {bootstrap}},
        {false, 5, {bootstrap, kickstart}},
        {true, 1, {bootout, bootstrap, kickstart}},
        {true, std::nullopt, {bootout, bootstrap, kickstart}},
        {false, std::nullopt, {bootstrap, kickstart}},
    };
    for (const auto& c : cases) {
        std::vector<Line> calls;
        shell::run_launchctl_sequence(
            path, c.changed, launchctl,
            [&](const std::string& program, const std::vector<std::string>& args) {
                Line line{program};
                line.insert(line.end(), args.begin(), args.end());
                calls.push_back(line);
                // bootout and kickstart fail, as they do when launchd has no such job.
                return args[0] == "bootstrap" ? c.bootstrap_status : std::optional<int>(3);
            });
        EXPECT_EQ(calls, c.expected) << "changed " << c.changed;
    }
}

// The path holds a space and an ill-formed byte. bootstrap must receive it as one argument after
// "bootstrap" and the domain, with the space kept and the byte replaced by U+FFFD.
TEST(LaunchctlSequence, PassesThePlistPathAsOneLossyArgument) {
    std::vector<std::string> bootstrap_args;
    shell::run_launchctl_sequence("/Users/a b\xFF/x.plist", false, "/bin/launchctl",
                                  [&](const std::string&, const std::vector<std::string>& args) {
                                      if (args[0] == "bootstrap") bootstrap_args = args;
                                      return std::optional<int>(0);
                                  });
    ASSERT_EQ(bootstrap_args.size(), 3u);
    EXPECT_EQ(bootstrap_args[2], "/Users/a b\uFFFD/x.plist");
}

namespace {

// Polls for up to five seconds until the file holds the needle at least count times. Each search
// restarts one byte past the previous hit, so overlapping occurrences also count.
bool wait_for_text(const std::string& path, const std::string& needle, int count) {
    return test::eventually(
        [&] {
            const std::string text = test::read_file(path);
            int found = 0;
            for (auto at = text.find(needle); at != std::string::npos;
                 at = text.find(needle, at + 1)) {
                ++found;
            }
            return found >= count;
        },
        5s);
}

}  // namespace

// Uses the default runner against FAKE_LAUNCHCTL, a program whose path is fixed at build time. Its
// calls appear in the file named by FAKE_LAUNCHCTL_LOG, one line per call with tab-separated
// arguments. The folder name holds &, < and >, so the agent only starts if the plist's escaping
// reads back to the real paths.
TEST(LaunchctlSequence, RealRunnerDrivesTheFakeLaunchctlThatStartsTheAgent) {
    TempFolder dir;
    const std::string folder = dir / "R&D <x>";
    std::filesystem::create_directories(folder);
    const std::string agent_path = folder + "/agentd";
    // Sleeps long: if the fake's detached job kept launchctl's pipes open, the run would hang.
    test::write_file(agent_path, "#!/bin/sh\necho \"started $*\"\nexec sleep 60\n");
    std::filesystem::permissions(agent_path, std::filesystem::perms::owner_all);
    const std::string config = folder + "/agentd.toml";
    const std::string agent_log = folder + "/agentd.log";
    const std::string plist = folder + "/agent.plist";
    test::write_file(plist, shell::launch_agent_text(agent_path, config, agent_log));

    const std::string calls_log = dir / "calls.log";
    ::setenv("FAKE_LAUNCHCTL_LOG", calls_log.c_str(), 1);
    const std::string domain = "gui/" + std::to_string(::getuid());
    const std::string target = domain + "/jp.co.kestrane.posmel-assets.agent";

    // A changed plist yields bootout then bootstrap, and the agent's log must show one start with
    // the config argument.
    shell::run_launchctl_sequence(plist, true, FAKE_LAUNCHCTL);
    EXPECT_EQ(test::read_file(calls_log),
              "bootout\t" + target + "\nbootstrap\t" + domain + "\t" + plist + "\n");
    EXPECT_TRUE(wait_for_text(agent_log, "started --config " + config + "\n", 1));

    ::setenv("FAKE_LAUNCHCTL_FAIL_BOOTSTRAP", "1", 1);
    shell::run_launchctl_sequence(plist, false, FAKE_LAUNCHCTL);
    ::unsetenv("FAKE_LAUNCHCTL_FAIL_BOOTSTRAP");
    EXPECT_EQ(test::read_file(calls_log), "bootout\t" + target + "\nbootstrap\t" + domain + "\t" +
                                              plist + "\nbootstrap\t" + domain + "\t" + plist +
                                              "\nkickstart\t-k\t" + target + "\n");
    EXPECT_TRUE(wait_for_text(agent_log, "started --config " + config + "\n", 2));

    // run_program returns the fake's exit status: 0 while the job is loaded, then 3 once the first
    // bootout has removed it.
    EXPECT_EQ(shell::run_program(FAKE_LAUNCHCTL, {"bootout", target}), 0);
    EXPECT_EQ(shell::run_program(FAKE_LAUNCHCTL, {"bootout", target}), 3);
    ::unsetenv("FAKE_LAUNCHCTL_LOG");
}
