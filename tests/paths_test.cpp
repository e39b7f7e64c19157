/*
 * These tests cover the shell's path helpers. They check joining, the locations derived from the
 * environment, lossy UTF-8 conversion, recursive folder creation in a real temp folder, and the
 * agent executable next to the shell's own. Each location case sets its variables through
 * test::ScopedEnv for one loop pass and looks the path functions up by name. Folder tests get a
 * fresh temp folder from the fixture. Tests that change the umask or the working directory put
 * them back before asserting.
 */
#include "paths.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using shell::Path;

TEST(Join, FollowsTheSeparatorRules) {
    // Join adds one separator unless the base is empty or already ends with one, and an absolute
    // part replaces the base. Dot segments and doubled slashes are left alone, and an empty part
    // leaves a trailing slash.
    const struct {
        const char* base;
        const char* part;
        const char* joined;
    } cases[] = {
        {"/Users/u", "POSMEL Assets", "/Users/u/POSMEL Assets"},
        {"/Users/u/", "POSMEL Assets", "/Users/u/POSMEL Assets"},
        {"/Users/u", "", "/Users/u/"},
        {"", "agentd.toml", "agentd.toml"},
        {"", "", ""},
        {"/Users/u", "/opt/b", "/opt/b"},
        {"a", "../b/./c//d", "a/../b/./c//d"},
        {"/", "x", "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::join(c.base, c.part), c.joined) << c.base << " + " << c.part;
    }
}

using PathFn = std::function<Path()>;
// Cases name the paths they expect as text, so each case can list only the locations it cares
// about.
const std::vector<std::pair<const char*, PathFn>> kPathFns = {
    {"home", shell::home_dir},
    {"config dir", shell::config_dir},
    {"shared folder", shell::shared_folder_path},
    {"config file", shell::config_file_path},
    {"temp config file", shell::temp_config_file_path},
    {"control file", shell::control_file_path},
    {"launch-agent folder", shell::launch_agent_folder},
    {"launch-agent file", shell::launch_agent_file_path},
    {"log folder", shell::log_folder},
    {"log file", shell::log_file_path},
};

// An unknown name records a failure and returns a function giving an empty path, so the remaining
// checks still run.
PathFn path_fn(std::string_view name) {
    for (const auto& [n, fn] : kPathFns) {
        if (n == name) return fn;
    }
    ADD_FAILURE() << "no path named " << name;
    return [] { return Path(); };
}

TEST(Paths, FollowTheEnvironment) {
    // The cases fix these rules. An empty HOME is used as is, giving relative paths, and
    // USERPROFILE counts only when HOME is unset; with neither, "." is used. AGENTD_CONFIG_DIR
    // replaces the config folder outright, even when empty or relative, but is ignored when not
    // UTF-8. AGENTD_BRAND replaces only the last step of the config folder, and is also ignored
    // when not UTF-8. A HOME that is not UTF-8 is kept byte for byte.
    const struct {
        const char* situation;
        test::ScopedEnv::Values env;
        std::vector<std::pair<const char*, std::string>> expected;
    } cases[] = {
        {"HOME set",
         {.home = "/Users/u"},
         {{"home", "/Users/u"},
          {"shared folder", "/Users/u/POSMEL Assets"},
          {"config dir", "/Users/u/Library/Application Support/posmel-assets"},
          {"config file", "/Users/u/Library/Application Support/posmel-assets/agentd.toml"},
          {"temp config file",
           "/Users/u/Library/Application Support/posmel-assets/agentd.toml.tmp"},
          {"control file", "/Users/u/Library/Application Support/posmel-assets/control.json"},
          {"launch-agent folder", "/Users/u/Library/LaunchAgents"},
          {"launch-agent file",
           "/Users/u/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist"},
          {"log folder", "/Users/u/Library/Logs/posmel-assets"},
          {"log file", "/Users/u/Library/Logs/posmel-assets/agentd.log"}}},
        {"HOME with a trailing separator",
         {.home = "/Users/u/"},
         {{"shared folder", "/Users/u/POSMEL Assets"},
          {"log file", "/Users/u/Library/Logs/posmel-assets/agentd.log"}}},
        {"HOME empty, USERPROFILE not consulted",
         {.home = "", .userprofile = "/x"},
         {{"home", ""},
          {"shared folder", "POSMEL Assets"},
          {"config dir", "Library/Application Support/posmel-assets"},
          {"launch-agent file", "Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist"}}},
        {"only USERPROFILE",
         {.userprofile = "/x"},
         {{"home", "/x"}, {"shared folder", "/x/POSMEL Assets"}}},
        {"neither HOME nor USERPROFILE",
         {},
         {{"home", "."},
          {"shared folder", "./POSMEL Assets"},
          {"config dir", "./Library/Application Support/posmel-assets"}}},
        {"AGENTD_CONFIG_DIR wins over AGENTD_BRAND",
         {.home = "/Users/u", .config_dir = "/tmp/c", .brand = "beta"},
         {{"config dir", "/tmp/c"},
          {"config file", "/tmp/c/agentd.toml"},
          {"temp config file", "/tmp/c/agentd.toml.tmp"},
          {"control file", "/tmp/c/control.json"},
          {"log folder", "/Users/u/Library/Logs/posmel-assets"}}},
        {"AGENTD_CONFIG_DIR empty",
         {.home = "/Users/u", .config_dir = ""},
         {{"config dir", ""}, {"config file", "agentd.toml"}, {"control file", "control.json"}}},
        {"AGENTD_CONFIG_DIR relative",
         {.home = "/Users/u", .config_dir = "rel/c"},
         {{"config file", "rel/c/agentd.toml"}}},
        {"AGENTD_CONFIG_DIR not UTF-8",
         {.home = "/Users/u", .config_dir = "/tmp/\xff"},
         {{"config dir", "/Users/u/Library/Application Support/posmel-assets"}}},
        {"AGENTD_BRAND moves the config dir only",
         {.home = "/Users/u", .brand = "beta"},
         {{"config dir", "/Users/u/Library/Application Support/beta"},
          {"log folder", "/Users/u/Library/Logs/posmel-assets"},
          {"launch-agent file",
           "/Users/u/Library/LaunchAgents/jp.co.kestrane.posmel-assets.agent.plist"},
          {"shared folder", "/Users/u/POSMEL Assets"}}},
        {"AGENTD_BRAND empty",
         {.home = "/Users/u", .brand = ""},
         {{"config dir", "/Users/u/Library/Application Support/"},
          {"config file", "/Users/u/Library/Application Support/agentd.toml"}}},
        {"AGENTD_BRAND absolute",
         {.home = "/Users/u", .brand = "/opt/b"},
         {{"config dir", "/opt/b"}}},
        {"AGENTD_BRAND nested",
         {.home = "/Users/u", .brand = "a/b"},
         {{"config dir", "/Users/u/Library/Application Support/a/b"}}},
        {"AGENTD_BRAND not UTF-8",
         {.home = "/Users/u", .brand = "b\xc0\xaf"},
         {{"config dir", "/Users/u/Library/Application Support/posmel-assets"}}},
        {"HOME not UTF-8 is kept as bytes",
         {.home = "/Users/\xff"},
         {{"shared folder", "/Users/\xff/POSMEL Assets"},
          {"config dir", "/Users/\xff/Library/Application Support/posmel-assets"}}},
    };
    for (const auto& c : cases) {
        // The environment for a case lives only for one pass of the loop.
        const test::ScopedEnv env(c.env);
        for (const auto& [name, expected] : c.expected) {
            EXPECT_EQ(path_fn(name)(), expected) << c.situation << ": " << name;
        }
    }
}

TEST(Paths, ReadTheEnvironmentAtEachCall) {
    const test::ScopedEnv env({.home = "/a"});
    // The second call must see a HOME changed with setenv, so no path is cached between calls.
    EXPECT_EQ(shell::shared_folder_path(), "/a/POSMEL Assets");
    ::setenv("HOME", "/b", 1);
    EXPECT_EQ(shell::shared_folder_path(), "/b/POSMEL Assets");
}

// This is U+FFFD, the replacement character, in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// Builds n replacement characters in a row; for zero or less, the result is empty.
std::string repeat_replacement(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kReplacement;
    return s;
}

// The Unicode Standard's own examples of replacing maximal subparts (chapter 3, "U+FFFD
// Substitution of Maximal Subparts").
TEST(LossyText, ReplacesEachMaximalSubpartOnce) {
    const std::string R = kReplacement;
    // Each maximal ill-formed subpart becomes one replacement character. Well-formed text, NUL
    // included, passes unchanged.
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", repeat_replacement(8) + "A"},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", repeat_replacement(8) + "A"},
        {"other ill-formed", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
         repeat_replacement(5) + "A" + R + R + "B"},
        {"truncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat_replacement(4) + "A"},
        {"truncated at the end", "a\xF0\x9F\x98", "a" + R},
        {"valid text unchanged", "/Users/日本/😀 ~", "/Users/日本/😀 ~"},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::lossy_text(c.bytes), c.text) << c.what;
        // is_valid_utf8 must hold exactly when the lossy conversion changes nothing.
        EXPECT_EQ(shell::is_valid_utf8(c.bytes), c.bytes == c.text) << c.what;
    }
}

// Each test gets its own temp folder.
struct FolderFixture : ::testing::Test {
    test::TempFolder tmp;
};

TEST_F(FolderFixture, CreatesEveryMissingFolderWithTheUmaskApplied) {
    // With mask 027, new folders get 0777 & ~027 = 0750, and each missing ancestor must get that
    // mode as well.
    const mode_t old_mask = ::umask(027);
    const auto path = tmp / "a/b/c";
    const auto result = shell::create_folder_all(path);
    ::umask(old_mask);
    // The mask is put back before any assertion can leave the test early.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    for (const auto& p : {tmp / "a", tmp / "a/b", path}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << p;
    }
}

TEST_F(FolderFixture, AcceptsWhatIsAlreadyAFolder) {
    std::filesystem::create_directory(tmp / "real");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    // Existing folders succeed, whether reached through a symlink, with a trailing slash or with a
    // doubled slash.
    for (const auto& p : {tmp / "real", tmp / "link", tmp / "real/", tmp.path() + "//real"}) {
        EXPECT_TRUE(shell::create_folder_all(p).has_value()) << p;
    }
    // Creating through a symlink puts the new folders inside its target.
    EXPECT_TRUE(shell::create_folder_all(tmp / "link/through/it").has_value());
    EXPECT_TRUE(test::is_folder(tmp / "real/through/it"));
    // An empty path is accepted as already present.
    EXPECT_TRUE(shell::create_folder_all("").has_value());
}

TEST_F(FolderFixture, RefusesAPlainFileInTheWay) {
    test::write_file(tmp / "file", "x");
    const auto at_path = shell::create_folder_all(tmp / "file");
    ASSERT_FALSE(at_path.has_value());
    // A plain file at the path itself gives EEXIST.
    EXPECT_EQ(at_path.error().value(), EEXIST);
    const auto below_file = shell::create_folder_all(tmp / "file/sub/deeper");
    ASSERT_FALSE(below_file.has_value());
    // A plain file among the ancestors gives ENOTDIR, and nothing is created below it.
    EXPECT_EQ(below_file.error().value(), ENOTDIR);
    EXPECT_FALSE(std::filesystem::exists(tmp / "file/sub"));
}

TEST_F(FolderFixture, CreatesRelativePathsUnderTheWorkingDirectory) {
    const auto old_cwd = std::filesystem::current_path();
    // The working directory is restored before the assertions, so a failure cannot leave it
    // changed for later tests.
    std::filesystem::current_path(tmp.path());
    const auto result = shell::create_folder_all("x/y");
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(test::is_folder(tmp / "x/y"));
}

TEST(AgentExecutable, LiesInTheFolderOfTheExecutableAsReported) {
    // The last step of the executable path is replaced with "agentd", and the folder part is kept
    // verbatim, "./link/.." included. A path with no file name, such as "/" or an empty one, gives
    // nothing.
    const struct {
        const char* executable;
        std::optional<Path> agent;
    } cases[] = {
        {"/Applications/S.app/Contents/MacOS/shell", "/Applications/S.app/Contents/MacOS/agentd"},
        {"/shell", "/agentd"},
        {"shell", "agentd"},
        {"./link/../shell", "./link/../agentd"},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::agent_executable_beside(c.executable), c.agent) << c.executable;
    }
}

}  // namespace
