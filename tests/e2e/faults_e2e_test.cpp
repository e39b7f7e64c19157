// The built shell on a machine where things go wrong: folders it cannot write, files of the
// wrong kind where its files go, a launchctl that never returns, signals, odd home directories.
// Each case checks what the user sees and what is left on disk; a configuration file that the
// user already has is never changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sandbox.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr std::string_view users_config =
    "# edited by hand\n"
    "server_url = \"https://shop.example/store\"\n"
    "[folder_handler]\n"
    "target_dir = \"/Volumes/Fonts\"\n";

// A configuration file that the user already has; the shell must leave it exactly as it is.
class UsersConfig {
  public:
    explicit UsersConfig(const Sandbox& box) : path_(box.config_file()) {
        fs::create_directories(box.config_dir());
        write_file(path_, std::string(users_config));
        identity_ = identity(path_);
    }
    void expect_kept() const {
        EXPECT_EQ(read_file(path_), users_config);
        EXPECT_EQ(identity(path_), identity_);
    }

  private:
    std::string path_;
    std::string identity_;
};

Lines road_calls(const Sandbox& box, bool with_kickstart) {
    Lines calls{"bootout\t" + Sandbox::target(),
                "bootstrap\t" + Sandbox::domain() + "\t" + box.launch_agent_file()};
    if (with_kickstart) calls.push_back("kickstart\t-k\t" + Sandbox::target());
    return calls;
}

// A folder that no one may write into, root included. Root passes over permission bits, so for
// root the immutable attribute does the job; where the file system has no such attribute the
// case cannot be made and is skipped.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.c_str(), 0555) == 0;
        } else {
            int status = -1;
            run({"/usr/bin/chattr", "+i", path_}, &status);
            ok_ = status == 0 && !can_write();
        }
    }
    ~ReadOnlyFolder() {
        if (::geteuid() != 0) {
            ::chmod(path_.c_str(), 0755);
        } else {
            run({"/usr/bin/chattr", "-i", path_});
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return ok_; }

  private:
    bool can_write() const {
        const std::string probe = path_ + "/probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    std::string path_;
    bool ok_ = false;
};

TEST(ReadOnlyConfigurationFolder, WithoutAConfigFileTheRoadEndsAtOnce) {
    Sandbox box;
    fs::create_directories(box.config_dir());
    const ReadOnlyFolder locked(box.config_dir());
    if (!locked.ok()) GTEST_SKIP() << "no way to make a folder read-only for this user here";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    expect_fallback(shown, When::at_once);
    EXPECT_TRUE(fs::is_empty(box.config_dir()));
    EXPECT_FALSE(exists(box.shared_folder()));
    EXPECT_FALSE(exists(box.launch_agent_file()));
    EXPECT_EQ(box.launchctl_calls(), Lines{});
}

TEST(ReadOnlyConfigurationFolder, WithAConfigFileTheRoadGoesOnAndTheServiceCannotPublish) {
    Sandbox box(Sandbox::Agent::executable, Sandbox::Wait::short_limit);
    const UsersConfig config(box);
    const ReadOnlyFolder locked(box.config_dir());
    if (!locked.ok()) GTEST_SKIP() << "no way to make a folder read-only for this user here";
    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    expect_fallback(shown, When::after_the_wait);
    config.expect_kept();
    EXPECT_TRUE(fs::is_directory(box.shared_folder()));
    EXPECT_TRUE(exists(box.launch_agent_file()));
    EXPECT_EQ(box.launchctl_calls(), road_calls(box, false));
    EXPECT_FALSE(exists(box.config_dir() + "/control.json"));
    // The service ran and said in its log why it could not publish its record.
    EXPECT_NE(read_file(box.log_file()).find("Operation not permitted"), std::string::npos);
}

struct BlockedFolderCase {
    const char* name;
    std::string (Sandbox::*folder)() const;
    bool kickstart;
    Page page;
};

void PrintTo(const BlockedFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class PlainFileInAFoldersPlace : public ::testing::TestWithParam<BlockedFolderCase> {};

TEST_P(PlainFileInAFoldersPlace, TheRoadGoesOn) {
    const auto& c = GetParam();
    Sandbox box(Sandbox::Agent::executable,
                c.page == Page::fallback ? Sandbox::Wait::short_limit : Sandbox::Wait::product);
    const UsersConfig config(box);
    const std::string blocker = (box.*c.folder)();
    fs::create_directories(fs::path(blocker).parent_path());
    write_file(blocker, "not a folder\n");
    const auto blocker_before = identity(blocker);

    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    if (c.page == Page::fallback) {
        expect_fallback(shown, When::after_the_wait);
    } else {
        EXPECT_EQ(shown.page, Page::service);
    }
    EXPECT_EQ(box.launchctl_calls(), road_calls(box, c.kickstart));
    EXPECT_EQ(identity(blocker), blocker_before);
    EXPECT_EQ(read_file(blocker), "not a folder\n");
    config.expect_kept();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlainFileInAFoldersPlace,
    ::testing::Values(
        BlockedFolderCase{"SharedFolder", &Sandbox::shared_folder, false, Page::service},
        // The service still starts; its output has nowhere to go.
        BlockedFolderCase{"LogFolder", &Sandbox::log_folder, false, Page::service},
        // No launch-agent file can be written, so bootstrap fails and so does the kickstart.
        BlockedFolderCase{"LaunchAgentFolder", &Sandbox::launch_agent_folder, true,
                          Page::fallback}),
    [](const auto& info) { return std::string(info.param.name); });

enum class OddKind { folder, fifo, huge, endless };

struct OddFileCase {
    const char* name;
    OddKind kind;
};

void PrintTo(const OddFileCase& c, std::ostream* out) {
    *out << c.name;
}

void make_odd_file(const std::string& path, OddKind kind) {
    switch (kind) {
        case OddKind::folder:
            fs::create_directories(path);
            break;
        case OddKind::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case OddKind::huge: {
            // Sparse: 8 GiB that take no room on disk but would take minutes to read.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
            ::close(fd);
            break;
        }
        case OddKind::endless:
            fs::create_symlink("/dev/zero", path);
            break;
    }
}

class OddControlFile : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddControlFile, IsPassedOverWithoutHanging) {
    const auto& c = GetParam();
    // Only the folder keeps the service from publishing; the other kinds wait for a late one.
    Sandbox box(Sandbox::Agent::executable,
                c.kind == OddKind::folder ? Sandbox::Wait::short_limit : Sandbox::Wait::product);
    const UsersConfig config(box);
    const std::string control = box.config_dir() + "/control.json";
    ASSERT_NO_FATAL_FAILURE(make_odd_file(control, c.kind));
    // The service comes late, so the wait meets the odd file a few times before it is replaced.
    box.env["FAKE_AGENTD_DELAY_MS"] = "2000";

    Process& shell = box.start();
    // A bound on hanging, not on speed: a loaded machine can take seconds to start the shell, and
    // the short copy's wait limit is no measure of that.
    ASSERT_TRUE(eventually([&] { return !box.launchctl_calls().empty(); }, product_wait_limit))
        << "the fast path did not let go: " << shell.err();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(box.launchctl_calls(), road_calls(box, false));
    config.expect_kept();
    if (c.kind == OddKind::folder) {
        // The service cannot put its record where a folder stands; the wait runs out.
        expect_fallback(shown, When::after_the_wait);
        EXPECT_TRUE(fs::is_directory(control));
    } else {
        EXPECT_EQ(shown.page, Page::service);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(control))) << "the service replaced it";
        EXPECT_EQ(box.ui_requests().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddControlFile,
                         ::testing::Values(OddFileCase{"Folder", OddKind::folder},
                                           OddFileCase{"Fifo", OddKind::fifo},
                                           OddFileCase{"Huge", OddKind::huge},
                                           OddFileCase{"LinkToDevZero", OddKind::endless}),
                         [](const auto& info) { return std::string(info.param.name); });

class OddLaunchAgentFile : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddLaunchAgentFile, GivesWayToAFreshFileAndTheServiceStarts) {
    Sandbox box;
    const UsersConfig config(box);
    fs::create_directories(box.launch_agent_folder());
    ASSERT_NO_FATAL_FAILURE(make_odd_file(box.launch_agent_file(), GetParam().kind));

    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(shown.page, Page::service);
    EXPECT_EQ(box.launchctl_calls(), road_calls(box, false));
    const bool plain = fs::is_regular_file(fs::symlink_status(box.launch_agent_file()));
    EXPECT_TRUE(plain);
    if (plain) {
        EXPECT_TRUE(read_file(box.launch_agent_file()).starts_with("<?xml"));
    }
    config.expect_kept();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddLaunchAgentFile,
                         ::testing::Values(OddFileCase{"Fifo", OddKind::fifo},
                                           OddFileCase{"LinkToDevZero", OddKind::endless}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<pid_t> launchctl_children(pid_t shell) {
    std::vector<pid_t> found;
    for (const pid_t child : children_of(shell)) {
        char target[4096] = {};
        const std::string link = "/proc/" + std::to_string(child) + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == FAKE_LAUNCHCTL_EXE) {
            found.push_back(child);
        }
    }
    return found;
}

TEST(HungLaunchctl, IsWaitedForWithoutLimitAndTheShellGoesOnOnceItEnds) {
    Sandbox box(Sandbox::Agent::executable, Sandbox::Wait::short_limit);
    const UsersConfig config(box);
    box.env["FAKE_LAUNCHCTL_HANG"] = "1";
    Process& shell = box.start();
    const pid_t shell_pid = shell.pid();
    ASSERT_TRUE(eventually([&] { return launchctl_children(shell_pid).size() == 1; }, generous));
    // For longer than the shell's whole readiness wait from the hung run's start, the shell
    // neither goes on nor shows a window: launchctl is given all the time it takes. Nothing
    // comes to wait for here, so this one wait has a length, set by the configured limit.
    EXPECT_FALSE(eventually(
        [&] { return box.launchctl_calls().size() > 1 || find_window(window_title, 0ms); },
        box.longest_wait() + 1s));
    EXPECT_EQ(box.launchctl_calls(), Lines{"bootout\t" + Sandbox::target()});

    // Ending each hung run lets the shell go on: bootstrap, then (bootstrap died of a signal,
    // which is a failure) kickstart.
    const Lines expected = road_calls(box, true);
    for (std::size_t next = 1; next < expected.size(); ++next) {
        const auto hung = launchctl_children(shell_pid);
        ASSERT_EQ(hung.size(), 1u);
        ::kill(hung.front(), SIGKILL);
        ASSERT_TRUE(eventually([&] { return box.launchctl_calls().size() == next + 1; }, generous));
        EXPECT_EQ(box.launchctl_calls()[next], expected[next]);
        EXPECT_FALSE(find_window(window_title, 0ms));
    }

    // A service that comes up meanwhile is what the wait after the kickstart finds.
    box.env["FAKE_AGENTD_TOKEN"] = "after the hang";
    box.env["FAKE_AGENTD_READY_FILE"] = box.path("ready");
    box.start(box.agent(), {"--config", box.config_file()});
    ASSERT_TRUE(eventually([&] { return exists(box.path("ready")); }, generous));
    ::kill(launchctl_children(shell_pid).at(0), SIGKILL);
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_EQ(shown.page, Page::service);
    EXPECT_EQ(box.ui_requests(), Lines{"GET /ui/?t=after%20the%20hang HTTP/1.1"});
    EXPECT_EQ(box.launchctl_calls().size(), 3u);
    config.expect_kept();
}

struct SignalCase {
    const char* name;
    bool service_answers;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

// Whether the process ignores the signal, as /proc shows its mask of ignored signals.
bool ignores(pid_t pid, int sig) {
    for (const auto& line : split_lines(read_file("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.starts_with("SigIgn:")) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        }
    }
    return false;
}

class SignalsDuringTheWait : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalsDuringTheWait, ChangeNothing) {
    Sandbox box(Sandbox::Agent::executable,
                GetParam().service_answers ? Sandbox::Wait::product : Sandbox::Wait::short_limit);
    const UsersConfig config(box);
    if (GetParam().service_answers) {
        box.env["FAKE_AGENTD_DELAY_MS"] = "4000";
    } else {
        box.env["FAKE_AGENTD_NO_LISTEN"] = "1";
    }
    Process& shell = box.start();
    const pid_t pid = shell.pid();
    std::atomic<bool> done{false};
    bool pipe_ignored = false;
    std::thread sender([&] {
        // Aimed at the main thread, where the wait sleeps, polls and waits for launchctl. These
        // are ignored by default, and while nothing in the process catches them the kernel drops
        // them without cutting a sleep short; the case holds the shell to that. SIGPIPE, which
        // would end the process, follows once the shell has set it aside at its start.
        while (!done) {
            for (const int sig : {SIGCHLD, SIGWINCH, SIGURG, SIGCONT}) {
                ::syscall(SYS_tgkill, pid, pid, sig);
            }
            pipe_ignored = pipe_ignored || ignores(pid, SIGPIPE);
            if (pipe_ignored) ::syscall(SYS_tgkill, pid, pid, SIGPIPE);
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto shown = box.await_window();
    done = true;
    sender.join();

    ASSERT_TRUE(shown.window) << shell.err();
    EXPECT_TRUE(pipe_ignored) << "the shell never set SIGPIPE aside";
    EXPECT_EQ(shell.wait(0ms), std::nullopt) << "the shell ended: " << shell.err();
    if (GetParam().service_answers) {
        EXPECT_EQ(shown.page, Page::service);
        EXPECT_EQ(box.ui_requests().size(), 1u);
    } else {
        expect_fallback(shown, When::after_the_wait);
    }
    EXPECT_EQ(box.launchctl_calls(), road_calls(box, false));
    config.expect_kept();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SignalsDuringTheWait,
                         ::testing::Values(SignalCase{"ServiceComesLate", true},
                                           SignalCase{"ServiceNeverAnswers", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HomeCase {
    const char* name;
    std::optional<std::string> home;
    std::string prefix;  // what the per-user paths begin with, relative to the working folder
};

void PrintTo(const HomeCase& c, std::ostream* out) {
    *out << c.name;
}

class RelativeHome : public ::testing::TestWithParam<HomeCase> {};

TEST_P(RelativeHome, PutsEverythingUnderTheWorkingFolder) {
    const auto& c = GetParam();
    Sandbox box;
    box.cwd = box.path("cwd");
    fs::create_directories(box.cwd);
    box.env["HOME"] = c.home;

    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    // The shell, launchctl and the service share the working folder, so the service is found.
    // launchd would start the service in "/", where these relative paths lead elsewhere.
    EXPECT_EQ(shown.page, Page::service);

    const std::string cwd = box.cwd + "/";
    const std::string config =
        read_file(cwd + "Library/Application Support/posmel-assets/agentd.toml");
    EXPECT_TRUE(config.ends_with("\ntarget_dir = \"" + c.prefix + "POSMEL Assets\"\n")) << config;
    EXPECT_TRUE(fs::is_directory(cwd + "POSMEL Assets"));
    const std::string plist = std::string("Library/LaunchAgents/") + agent_label + ".plist";
    EXPECT_TRUE(exists(cwd + plist));
    EXPECT_TRUE(exists(cwd + "Library/Logs/posmel-assets/agentd.log"));
    EXPECT_EQ(box.launchctl_calls(),
              (Lines{"bootout\t" + Sandbox::target(),
                     "bootstrap\t" + Sandbox::domain() + "\t" + c.prefix + plist}));
}

INSTANTIATE_TEST_SUITE_P(Homes, RelativeHome,
                         ::testing::Values(HomeCase{"Unset", std::nullopt, "./"},
                                           HomeCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NonUtf8Home, FoldersTakeTheRawBytesAndTextsTakeReplacementCharacters) {
    Sandbox box(Sandbox::Agent::executable, Sandbox::Wait::short_limit);
    const std::string raw = box.path("h\xFFome");
    const std::string text = box.path("h\uFFFDome");
    fs::create_directories(raw);
    box.env["HOME"] = raw;

    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    // launchctl is handed the launch-agent file's path as text, which names no file; bootstrap
    // and kickstart fail, no service starts, and the wait runs out.
    expect_fallback(shown, When::after_the_wait);
    const std::string config_dir = "/Library/Application Support/posmel-assets";
    const std::string plist = std::string("/Library/LaunchAgents/") + agent_label + ".plist";
    EXPECT_TRUE(read_file(raw + config_dir + "/agentd.toml")
                    .ends_with("\ntarget_dir = \"" + text + "/POSMEL Assets\"\n"));
    EXPECT_TRUE(fs::is_directory(raw + "/POSMEL Assets"));
    EXPECT_TRUE(fs::is_directory(raw + "/Library/Logs/posmel-assets"));
    EXPECT_NE(read_file(raw + plist).find("<string>" + text + config_dir + "/agentd.toml</string>"),
              std::string::npos);
    EXPECT_EQ(box.launchctl_calls(), (Lines{"bootout\t" + Sandbox::target(),
                                            "bootstrap\t" + Sandbox::domain() + "\t" + text + plist,
                                            "kickstart\t-k\t" + Sandbox::target()}));
    EXPECT_FALSE(exists(text));
}

}  // namespace
