#include "agent_config.hpp"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFolder;

namespace {

// Every line but the logo, which is checked against the icon's bytes on its own.
std::string expected_text(const std::string& logo_line, const std::string& target_dir_line) {
    return "# POSMEL Assets の常駐サービス設定（初回起動時に自動作成）\n"
           "server_url = \"https://" POSMEL_SHOP_HOST
           "/store\"\n"
           "api_prefix = \"/api\"\n"
           "brand_name = \"posmel-assets\"\n"
           "app_version = \"1.0.0\"\n"
           "control_api = true\n"
           "keystore = \"auto\"\n"
           "log_level = \"info\"\n"
           "auto_install = true\n"
           "\n"
           "[brand]\n"
           "name = \"POSMEL Assets\"\n" +
           logo_line +
           "\n"
           "primary_color = \"#3d5bd9\"\n"
           "\n"
           "[handlers]\n"
           "default = \"folder\"\n"
           "[handlers.by_extension]\n"
           "ttf = \"font\"\n"
           "otf = \"font\"\n"
           "\n"
           "[folder_handler]\n" +
           target_dir_line + "\n";
}

std::string base64_decode(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto index = alphabet.find(c);
        if (index == std::string::npos) throw std::runtime_error("not Base64");
        bits = bits << 6 | static_cast<unsigned>(index);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return bytes;
}

std::string logo_line_of(const std::string& text) {
    return test::split_lines(text).at(12);
}

}  // namespace

TEST(AgentConfigText, IsTheTemplateWithTheSharedFolderQuoted) {
    const struct {
        std::string home;
        std::string target_dir_line;
    } cases[] = {
        {"/Users/u", R"(target_dir = "/Users/u/POSMEL Assets")"},
        {"/Users/u/", R"(target_dir = "/Users/u/POSMEL Assets")"},
        {"/Users/桜", R"(target_dir = "/Users/桜/POSMEL Assets")"},
        {R"(/Users/R&D "q" \x <a>)", R"(target_dir = "/Users/R&D \"q\" \\x <a>/POSMEL Assets")"},
        {"/Users/\xFF\xC3(", "target_dir = \"/Users/\uFFFD\uFFFD(/POSMEL Assets\""},
        {"/Users/a\tb\x01\x1F\x7F\b\f\r\n",
         R"(target_dir = "/Users/a\tb\u0001\u001F\u007F\b\f\r\n/POSMEL Assets")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        ScopedEnv env({.home = c.home});
        const std::string text = shell::agent_config_text();
        EXPECT_EQ(text, expected_text(logo_line_of(text), c.target_dir_line));
    }
}

TEST(AgentConfigText, LogoIsTheBrandIconAsDataUrl) {
    ScopedEnv env({.home = "/Users/u"});
    const std::string line = logo_line_of(shell::agent_config_text());
    const std::string prefix = "logo = \"data:image/png;base64,";
    ASSERT_TRUE(line.starts_with(prefix)) << line.substr(0, 60);
    ASSERT_TRUE(line.ends_with("\""));
    const std::string encoded = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789+/="),
              std::string::npos);
    const std::string icon = test::read_file(POSMEL_LOGO_ICON);
    ASSERT_FALSE(icon.empty());
    const std::string png = base64_decode(encoded);
    EXPECT_EQ(png, icon);
    // IHDR: 128 x 128, bit depth 8, colour type 6 (RGBA).
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(12, 14), std::string("IHDR\0\0\0\x80\0\0\0\x80\x08\x06", 14));
}

TEST(AgentConfigText, BrandNameStaysTheBuiltInSlugWhateverAgentdBrandSays) {
    for (const std::string brand : {"another-brand", "posmel-assets-dev", ""}) {
        SCOPED_TRACE(brand);
        ScopedEnv env({.home = "/Users/u", .brand = brand});
        const std::string text = shell::agent_config_text();
        EXPECT_EQ(text,
                  expected_text(logo_line_of(text), R"(target_dir = "/Users/u/POSMEL Assets")"));
    }
}

TEST(TomlQuote, EscapesQuoteBackslashAndControlCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"plain text 桜", R"("plain text 桜")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"'&<>#=[]", R"("'&<>#=[]")"},
        {std::string("\0\x1B\x7F", 3), R"("\u0000\u001B\u007F")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\xC2\x80\xC2\x85", "\"\xC2\x80\xC2\x85\""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::toml_quote(c.in), c.out);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"data:x", "data:x"},
        {" \t\r\n\v\fdata:x \n", "data:x"},
        {"\xC2\xA0\xE3\x80\x80"
         "data: x"
         "\xE2\x80\xA8\xC2\x85",
         "data: x"},
        {"\xE2\x80\x8B"
         "x"
         "\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "x"
         "\xE2\x80\x8B"},  // ZWSP is not White_Space
        {"\xE3\x80\x80", ""},
        {"", ""},
        // Broken sequences are no white space, whatever they would decode to.
        {"\xC0\xA0x", "\xC0\xA0x"},
        {"x\xE3\x80", "x\xE3\x80"},
        {"x \xA0", "x \xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::trim_white_space(c.in), c.out) << c.in;
}

TEST(EnsureAgentConfig, WrittenFileParsesAsTomlAndTargetDirReadsBack) {
    const std::string homes[] = {
        "/Users/u", "/Users/桜", R"(/Users/a"b\c)", "/Users/\xFE", "/Users/\t\x01\x7F\r\n\x1B",
    };
    for (const auto& home : homes) {
        SCOPED_TRACE(home);
        TempFolder dir;
        ScopedEnv env({.home = home, .config_dir = dir / "cfg/nested"});
        const auto path = shell::ensure_agent_config();
        ASSERT_EQ(path, dir / "cfg/nested/agentd.toml");
        EXPECT_EQ(test::read_file(*path), shell::agent_config_text());
        EXPECT_FALSE(test::exists(dir / "cfg/nested/agentd.toml.tmp"));

        const auto toml_file = toml::parse(*path);
        EXPECT_EQ(toml::find<std::string>(toml_file, "folder_handler", "target_dir"),
                  shell::lossy_text(home + "/POSMEL Assets"));
        EXPECT_EQ(toml::find<std::string>(toml_file, "server_url"),
                  "https://" POSMEL_SHOP_HOST "/store");
        EXPECT_EQ(toml::find<std::string>(toml_file, "brand_name"), "posmel-assets");
        EXPECT_EQ(toml::find<std::string>(toml_file, "app_version"), "1.0.0");
        EXPECT_TRUE(toml::find<bool>(toml_file, "control_api"));
        EXPECT_TRUE(toml::find<bool>(toml_file, "auto_install"));
        EXPECT_EQ(toml::find<std::string>(toml_file, "brand", "name"), "POSMEL Assets");
        EXPECT_EQ(toml::find<std::string>(toml_file, "brand", "primary_color"), "#3d5bd9");
        EXPECT_EQ(toml::find<std::string>(toml_file, "handlers", "by_extension", "otf"), "font");
    }
}

class EnsureAgentConfigOnDisk : public ::testing::Test {
  protected:
    TempFolder dir;
    std::string config_dir = dir / "config";
    std::string config_file = config_dir + "/agentd.toml";
    std::string temp_file = config_dir + "/agentd.toml.tmp";
    ScopedEnv env{{.home = dir / "home", .config_dir = config_dir}};
};

TEST_F(EnsureAgentConfigOnDisk, LeavesAnyExistingFileUntouched) {
    std::filesystem::create_directories(config_dir);
    for (const std::string content :
         {"", "not [[ toml", "\xFF\x00\x01 binary", "server_url = 1\n"}) {
        test::write_file(config_file, content);
        EXPECT_EQ(shell::ensure_agent_config(), config_file);
        EXPECT_EQ(test::read_file(config_file), content);
        EXPECT_FALSE(test::exists(temp_file));
    }
}

TEST_F(EnsureAgentConfigOnDisk, FolderAtThePathCountsAsPresent) {
    std::filesystem::create_directories(config_file);
    EXPECT_EQ(shell::ensure_agent_config(), config_file);
    EXPECT_TRUE(test::is_folder(config_file));
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, DanglingLinkIsReplacedByTheFile) {
    // The second leads to the temporary name, and so to the very file being written.
    const std::string targets[] = {dir / "nowhere", "agentd.toml.tmp"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        std::filesystem::remove_all(config_dir);
        std::filesystem::create_directories(config_dir);
        std::filesystem::create_symlink(target, config_file);
        EXPECT_EQ(shell::ensure_agent_config(), config_file);
        EXPECT_EQ(test::entry_kind(config_file), 'f');
        EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
        EXPECT_FALSE(test::exists(temp_file));
        EXPECT_FALSE(test::exists(dir / "nowhere"));
    }
}

TEST_F(EnsureAgentConfigOnDisk, LinkToAnExistingFileCountsAsPresent) {
    std::filesystem::create_directories(config_dir);
    test::write_file(dir / "elsewhere.toml", "kept");
    std::filesystem::create_symlink(dir / "elsewhere.toml", config_file);
    EXPECT_EQ(shell::ensure_agent_config(), config_file);
    EXPECT_TRUE(std::filesystem::is_symlink(config_file));
    EXPECT_EQ(test::read_file(dir / "elsewhere.toml"), "kept");
}

TEST_F(EnsureAgentConfigOnDisk, LeftoverTemporaryFileIsRewritten) {
    std::filesystem::create_directories(config_dir);
    test::write_file(temp_file, std::string(100000, 'x'));
    EXPECT_EQ(shell::ensure_agent_config(), config_file);
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, FileModeIsReadWriteForAllLessTheUmask) {
    for (const mode_t mask : {0000, 0002, 0027, 0077}) {
        std::filesystem::remove_all(config_dir);
        const auto mode = test::mode_made_under(
            mask, [] { return shell::ensure_agent_config().value_or("nothing"); });
        EXPECT_EQ(mode, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST_F(EnsureAgentConfigOnDisk, PlainFileInPlaceOfTheConfigDirYieldsNothing) {
    test::write_file(config_dir, "in the way");
    EXPECT_EQ(shell::ensure_agent_config(), std::nullopt);
    EXPECT_EQ(test::read_file(config_dir), "in the way");
}

TEST_F(EnsureAgentConfigOnDisk, OddEntriesAtTheTemporaryNameAreNeverFollowedOrOpened) {
    using test::OddEntry;
    const struct {
        const char* what;
        OddEntry kind;
        bool written;  // agentd.toml made and its path yielded; else nothing yielded
        char left;     // what stands at the temporary name afterwards, as test::entry_kind tells
    } cases[] = {
        {"a FIFO", OddEntry::fifo, true, '-'},
        {"a link to /dev/zero", OddEntry::link_to_dev_zero, true, '-'},
        // Nothing may be written there, and a folder is never removed.
        {"a folder", OddEntry::folder, false, 'd'},
        {"a dangling link", OddEntry::dangling_link, true, '-'},
        {"a link to a regular file", OddEntry::link_to_file_elsewhere, true, '-'},
    };
    const std::string elsewhere = dir / "elsewhere";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(config_dir);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(config_dir);
        test::make_odd_entry(c.kind, temp_file, elsewhere);

        const auto yielded = test::in_child_within(
            30s, [] { return shell::ensure_agent_config().value_or("nothing"); });
        EXPECT_EQ(yielded, c.written ? config_file : "nothing");
        EXPECT_EQ(test::entry_kind(temp_file), c.left);
        const char config_kind = test::entry_kind(config_file);
        EXPECT_EQ(config_kind, c.written ? 'f' : '-');
        if (config_kind == 'f') {
            EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
        }
        // What a link pointed to is left exactly as it was: absent or the user's.
        if (c.kind == OddEntry::link_to_file_elsewhere) {
            EXPECT_EQ(test::read_file(elsewhere), test::users_own_file);
        } else {
            EXPECT_FALSE(test::exists(elsewhere));
        }
    }
}

namespace {

bool same_file(int fd, const std::string& path) {
    struct stat open_file {
    }, named{};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

TEST_F(EnsureAgentConfigOnDisk, FlushesTheFileBeforeItIsPublishedAndTheFolderAfterIt) {
    std::vector<std::string> steps;
    const shell::AgentConfigSeams recording{
        .write =
            [&](int fd, std::string_view bytes) {
                steps.push_back(same_file(fd, temp_file) ? "write temporary" : "write elsewhere");
                return shell::write_all(fd, bytes);
            },
        .flush =
            [&](int fd) {
                steps.push_back(same_file(fd, temp_file) ? "flush temporary" : "flush elsewhere");
                return shell::flush_file(fd);
            },
        .publish =
            [&](int fd, const shell::Path& from, const shell::Path& to, bool turn_held) {
                steps.push_back(same_file(fd, temp_file) && from == temp_file &&
                                        to == config_file && turn_held
                                    ? "publish"
                                    : "publish odd");
                return shell::publish_file(fd, from, to, turn_held);
            },
        .flush_folder =
            [&](int fd) {
                steps.push_back(same_file(fd, config_dir) ? "flush folder" : "flush elsewhere");
                return shell::flush_file(fd);
            },
    };
    EXPECT_EQ(shell::ensure_agent_config(recording), config_file);
    EXPECT_EQ(steps, (std::vector<std::string>{"write temporary", "flush temporary", "publish",
                                               "flush folder"}));
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
}

TEST_F(EnsureAgentConfigOnDisk, AFailedStepYieldsNothingAndLeavesTheTemporaryFile) {
    const auto fail = [](int, auto...) { return false; };
    const auto fail_to_publish = [](int, auto...) { return shell::Published::failed; };
    const struct {
        const char* what;
        shell::AgentConfigSeams seams;
        std::string temporary;  // what the temporary file holds afterwards
    } cases[] = {
        {"write", {.write = fail}, ""},
        {"flush", {.flush = fail}, shell::agent_config_text()},
        {"publish", {.publish = fail_to_publish}, shell::agent_config_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(config_dir);
        EXPECT_EQ(shell::ensure_agent_config(c.seams), std::nullopt);
        EXPECT_FALSE(test::exists(config_file));
        EXPECT_EQ(test::entry_kind(temp_file), 'f');
        EXPECT_EQ(test::read_file(temp_file), c.temporary);
    }

    // Once the name is in place, a folder that cannot be flushed changes nothing.
    std::filesystem::remove_all(config_dir);
    EXPECT_EQ(shell::ensure_agent_config({.flush_folder = fail}), config_file);
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
}

namespace {

/// A child process running `body`, whose result is its exit status.
pid_t start_child(const std::function<int()>& body) {
    const pid_t pid = test::fork_tied();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(body());
    return pid;
}

/// The child's exit status; -1 when it did not exit normally.
int exit_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A flag that the parent raises for the children it forks: a pipe that nothing is written to,
/// whose reading end reaches its end once every copy of the writing end has closed. Children
/// that wait on it start together, the moment the parent raises it.
class Flag {
  public:
    Flag() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;
    ~Flag() {
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    /// In the parent, once every child that waits on it has been started.
    void raise() { drop_writing_end(); }
    /// In a child, whose own copy of the writing end goes first.
    void wait() {
        drop_writing_end();
        char byte;
        while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    /// In a child, without waiting.
    bool raised() {
        drop_writing_end();
        pollfd entry{fds_[0], POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

  private:
    void drop_writing_end() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2];
};

// What a writer child tells by its exit status.
enum Writer { yielded_without_writing, yielded_its_own_text, yielded_nothing, still_root = 9 };

// What the reader child tells by its exit status.
enum Reader { read_the_whole_text, read_other_bytes, never_appeared, replaced_after_it_appeared };

/// In a child: gives up root, which may write any file whatever its permission bits and would
/// hide what they do to shells of one user. False when that fails.
bool become_an_ordinary_user() {
    constexpr uid_t nobody = 65534;
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0);
}

/// The names in `folder` but the configuration file and the one temporary name; the folder is
/// made readable first, as the test may need it to be.
std::vector<std::string> other_names_in(const std::string& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name != "agentd.toml" && name != "agentd.toml.tmp") names.push_back(name);
    }
    return names;
}

}  // namespace

// Run under each mask, the odd ones taking the owner's own write bit: each shell's fresh file
// is then one that no other shell may open for writing. And in a folder its user may write and
// search but not read, which no shell can open to take turns in.
struct WritersSetting {
    mode_t mask;
    std::filesystem::perms folder_mode;
    const char* name;
};

void PrintTo(const WritersSetting& setting, std::ostream* out) {
    *out << setting.name;
}

class ShellsWritingAtOnce : public EnsureAgentConfigOnDisk,
                            public ::testing::WithParamInterface<WritersSetting> {};

INSTANTIATE_TEST_SUITE_P(
    Umask, ShellsWritingAtOnce,
    ::testing::Values(WritersSetting{0022, std::filesystem::perms::all, "0022"},
                      WritersSetting{0222, std::filesystem::perms::all, "0222"},
                      WritersSetting{0277, std::filesystem::perms::all, "0277"}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(WithoutTurns, ShellsWritingAtOnce,
                         ::testing::Values(WritersSetting{0022, std::filesystem::perms(0333),
                                                          "UnreadableFolder"}),
                         [](const auto& info) { return info.param.name; });

TEST_P(ShellsWritingAtOnce, AllGoOnAndTheNameOnlyEverShowsTheWholeText) {
    using test::OddEntry;
    constexpr int writers = 4;
    constexpr int rounds = 40;
    const struct {
        const char* what;
        bool folder;                  // the configuration folder is there
        std::optional<OddEntry> odd;  // what stands at the temporary name at the start
        bool leftover;                // a crashed writer's half-written file stands there
    } starts[] = {
        {"nothing, not even the folder", false, std::nullopt, false},
        {"an empty folder", true, std::nullopt, false},
        {"a crashed writer's half file", true, std::nullopt, true},
        {"a FIFO", true, OddEntry::fifo, false},
        {"a dangling link", true, OddEntry::dangling_link, false},
    };
    // The shells run as an ordinary user, who may make the folder beside the test's own files.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string text = shell::agent_config_text();
    const auto [mask, folder_mode, name] = GetParam();
    const bool turns = folder_mode == std::filesystem::perms::all;
    for (const auto& start : starts) {
        // Under an odd mask a folder that the shells make is closed to them, rightly; a folder
        // of another mode is the test's to make.
        if (!start.folder && ((mask & 0200) != 0 || !turns)) continue;
        SCOPED_TRACE(start.what);
        std::map<int, int> writer_ends, reader_ends;
        int rounds_with_one_write = 0;
        for (int round = 0; round < rounds; ++round) {
            std::filesystem::remove_all(config_dir);
            if (start.folder) std::filesystem::create_directories(config_dir);
            if (start.odd) test::make_odd_entry(*start.odd, temp_file, dir / "elsewhere");
            if (start.leftover) {
                test::write_file(temp_file, text.substr(0, text.size() / 2));
                std::filesystem::permissions(temp_file, std::filesystem::perms(0666 & ~mask));
            }
            // Without turns no shell may touch what stands at the one temporary name.
            const char left_at_temporary_name = turns ? '-' : test::entry_kind(temp_file);
            if (start.folder) std::filesystem::permissions(config_dir, folder_mode);

            Flag go, writers_done;
            std::vector<pid_t> children;
            for (int i = 0; i < writers; ++i) {
                children.push_back(start_child([&] {
                    ::umask(mask);
                    if (!become_an_ordinary_user()) return still_root;
                    go.wait();
                    bool wrote = false;
                    const shell::AgentConfigSeams watched{.write = [&](int fd, std::string_view b) {
                        wrote = true;
                        return shell::write_all(fd, b);
                    }};
                    if (shell::ensure_agent_config(watched) != config_file) {
                        return yielded_nothing;
                    }
                    return wrote ? yielded_its_own_text : yielded_without_writing;
                }));
            }
            // Opens the name the moment anything stands there, and keeps what it opened.
            const pid_t reader = start_child([&] {
                if (!become_an_ordinary_user()) return static_cast<int>(still_root);
                go.wait();
                int fd;
                while ((fd = ::open(config_file.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
                    if (writers_done.raised() && !test::exists(config_file)) {
                        return static_cast<int>(never_appeared);
                    }
                }
                std::string seen;
                char buffer[65536];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                    seen.append(buffer, static_cast<std::size_t>(n));
                }
                if (seen != text) return static_cast<int>(read_other_bytes);
                writers_done.wait();
                struct stat opened {
                }, named{};
                if (::fstat(fd, &opened) != 0 || ::stat(config_file.c_str(), &named) != 0 ||
                    opened.st_ino != named.st_ino) {
                    return static_cast<int>(replaced_after_it_appeared);
                }
                return static_cast<int>(read_the_whole_text);
            });
            go.raise();
            int wrote = 0;
            for (const pid_t child : children) {
                const int end = exit_status(child);
                ++writer_ends[end];
                if (end == yielded_its_own_text) ++wrote;
            }
            writers_done.raise();
            ++reader_ends[exit_status(reader)];
            if (wrote == 1) ++rounds_with_one_write;

            ASSERT_EQ(test::read_file(config_file), text) << "round " << round;
            ASSERT_EQ(test::entry_kind(temp_file), left_at_temporary_name) << "round " << round;
            ASSERT_EQ(other_names_in(config_dir), std::vector<std::string>{}) << "round " << round;
        }
        EXPECT_EQ(reader_ends, (std::map<int, int>{{read_the_whole_text, rounds}}));
        if (!turns) {
            // Each may have written a file of its own; every one goes on all the same.
            EXPECT_EQ(writer_ends[yielded_without_writing] + writer_ends[yielded_its_own_text],
                      writers * rounds)
                << ::testing::PrintToString(writer_ends);
            continue;
        }
        // Each count says how many ended so; every one should have gone on.
        EXPECT_EQ(writer_ends,
                  (std::map<int, int>{{yielded_without_writing, (writers - 1) * rounds},
                                      {yielded_its_own_text, rounds}}));
        // One shell writes; the others find its file once they have had their turn.
        EXPECT_EQ(rounds_with_one_write, rounds);
    }
}

TEST_F(EnsureAgentConfigOnDisk, WritersKilledHalfwayWithoutTurnsNeverLeaveHalfAFileAtTheName) {
    constexpr int writers = 8;
    constexpr int rounds = 15;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string text = shell::agent_config_text();
    const auto a_shell_alone = [] {
        if (!become_an_ordinary_user()) return std::string("cannot become another user");
        return shell::ensure_agent_config().value_or("nothing");
    };
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove_all(config_dir);
        std::filesystem::create_directories(config_dir);
        // Its user may write and search it, but not read it, so no shell can open it for a turn.
        std::filesystem::permissions(config_dir, std::filesystem::perms(0333));
        Flag go;
        std::vector<pid_t> children;
        for (int i = 0; i < writers; ++i) {
            children.push_back(start_child([&, i] {
                if (!become_an_ordinary_user()) return still_root;
                go.wait();
                // Every other shell dies halfway through its text, as a crash or a kill would.
                const shell::AgentConfigSeams dying{.write = [&](int fd, std::string_view b) {
                    if (i % 2 == 0) return shell::write_all(fd, b);
                    (void)shell::write_all(fd, b.substr(0, b.size() / 2));
                    ::kill(::getpid(), SIGKILL);
                    return false;
                }};
                return shell::ensure_agent_config(dying) == config_file ? yielded_its_own_text
                                                                        : yielded_nothing;
            }));
        }
        go.raise();
        for (const pid_t child : children) (void)exit_status(child);

        const char kind = test::entry_kind(config_file);
        ASSERT_TRUE(kind == '-' || kind == 'f') << "round " << round << ": " << kind;
        if (kind == 'f') {
            ASSERT_EQ(test::read_file(config_file), text) << "round " << round;
        }
        // The next start finds the whole text, or writes it.
        ASSERT_EQ(test::in_child_within(30s, a_shell_alone), config_file) << "round " << round;
        ASSERT_EQ(test::read_file(config_file), text) << "round " << round;
    }
}

TEST_F(EnsureAgentConfigOnDisk, AFileThatTakesTheNameMeanwhileStaysAndCountsAsThere) {
    const shell::AgentConfigSeams service_first{.flush = [&](int fd) {
        test::write_file(config_file, "the service's own\n");
        return shell::flush_file(fd);
    }};
    EXPECT_EQ(shell::ensure_agent_config(service_first), config_file);
    EXPECT_EQ(test::read_file(config_file), "the service's own\n");
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, AnEntrySwappedInBeforePublishingIsNeverWrittenOrTakenForTheFile) {
    using test::OddEntry;
    const std::string elsewhere = dir / "elsewhere";
    const std::string swapped = dir / "swapped";
    const struct {
        const char* what;
        std::function<void()> make;  // puts the entry at `swapped`
    } cases[] = {
        {"a FIFO", [&] { test::make_odd_entry(OddEntry::fifo, swapped, elsewhere); }},
        {"a link to another file",
         [&] { test::make_odd_entry(OddEntry::link_to_file_elsewhere, swapped, elsewhere); }},
        {"a second name of another file",
         [&] { std::filesystem::create_hard_link(elsewhere, swapped); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(config_dir);
        std::filesystem::remove_all(elsewhere);
        test::write_file(elsewhere, test::users_own_file);
        // Another process renames its entry onto the temporary name once the text is flushed.
        const shell::AgentConfigSeams swapping{.flush = [&](int fd) {
            c.make();
            std::filesystem::rename(swapped, temp_file);
            return shell::flush_file(fd);
        }};
        const auto yielded = test::in_child_within(
            30s, [&] { return shell::ensure_agent_config(swapping).value_or("nothing"); });
        EXPECT_EQ(yielded, "nothing");
        EXPECT_EQ(test::read_file(elsewhere), test::users_own_file);
    }
}

TEST_F(EnsureAgentConfigOnDisk, AFileWithASecondNameAtTheTemporaryNameIsNeverWritten) {
    std::filesystem::create_directories(config_dir);
    const std::string elsewhere = dir / "elsewhere";
    test::write_file(elsewhere, test::users_own_file);
    std::filesystem::create_hard_link(elsewhere, temp_file);
    // Another process holds a lock on that file, which is nothing to this shell.
    const shell::Descriptor locked(::open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);
    const auto yielded = test::in_child_within(
        30s, [&] { return shell::ensure_agent_config().value_or("nothing"); });
    EXPECT_EQ(yielded, config_file);
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
    EXPECT_EQ(test::read_file(elsewhere), test::users_own_file);
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, ATemporaryFileThisUserMayNotWriteGivesWay) {
    // Another user's file, or a crashed run's under a mask that took the owner's write bit.
    std::filesystem::create_directories(config_dir);
    test::write_file(temp_file, "another user's run\n");
    std::filesystem::permissions(
        temp_file, std::filesystem::perms::others_read | std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(config_dir, std::filesystem::perms::all);
    const auto yielded = test::in_child_within(30s, [] {
        if (!become_an_ordinary_user()) return std::string("cannot become another user");
        return shell::ensure_agent_config().value_or("nothing");
    });
    EXPECT_EQ(yielded, config_file);
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, AShellWaitsOutAnotherShellsWholeStepAndFindsItsFile) {
    std::filesystem::create_directories(config_dir);
    // This process is the shell whose turn came first.
    shell::FolderTurn turn = shell::take_turn_in_folder(config_dir, [] { return false; });
    ASSERT_TRUE(turn.held);
    Flag refused;  // raised by the other shell once it has been refused the turn
    const pid_t waiting = start_child([&] {
        turn.folder.reset();  // the lock belongs to the open folder, which the child shares
        bool wrote = false;
        const shell::AgentConfigSeams watched{
            .write =
                [&](int fd, std::string_view b) {
                    wrote = true;
                    return shell::write_all(fd, b);
                },
            .pause =
                [&](std::chrono::nanoseconds pause) {
                    refused.raise();
                    shell::pause_thread(pause);
                },
        };
        if (shell::ensure_agent_config(watched) != config_file) return yielded_nothing;
        return wrote ? yielded_its_own_text : yielded_without_writing;
    });
    refused.wait();

    // While it waits, this one makes its file, writes it and publishes it.
    shell::Descriptor file = shell::create_fresh_file(temp_file);
    ASSERT_TRUE(shell::write_all(file.get(), "a file\n"));
    ASSERT_EQ(shell::publish_file(file.get(), temp_file, config_file, true),
              shell::Published::as_named);
    turn.folder.reset();
    EXPECT_EQ(exit_status(waiting), yielded_without_writing);
    EXPECT_EQ(test::read_file(config_file), "a file\n");
    EXPECT_FALSE(test::exists(temp_file));
}

TEST_F(EnsureAgentConfigOnDisk, ATurnHeldForGoodIsWaitedForOnlySoLong) {
    std::filesystem::create_directories(config_dir);
    // Another process that never lets go, or a shell stopped in the middle of its turn.
    const shell::FolderTurn held_for_good =
        shell::take_turn_in_folder(config_dir, [] { return false; });
    ASSERT_TRUE(held_for_good.held);
    const auto yielded = test::in_child_within(30s, [&] {
        std::chrono::nanoseconds paused{};
        const shell::AgentConfigSeams timed{
            .pause = [&](std::chrono::nanoseconds pause) { paused += pause; }};
        const auto path = shell::ensure_agent_config(timed).value_or("nothing");
        return path + " after " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(paused).count()) +
               " ms";
    });
    EXPECT_EQ(yielded, config_file + " after 2000 ms");
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
    EXPECT_FALSE(test::exists(temp_file));
    EXPECT_EQ(other_names_in(config_dir), std::vector<std::string>{});
}
