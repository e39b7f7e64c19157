#include "agent_config.hpp"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <sys/stat.h>

#include <filesystem>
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
    std::filesystem::create_directories(config_dir);
    std::filesystem::create_symlink(dir / "nowhere", config_file);
    EXPECT_EQ(shell::ensure_agent_config(), config_file);
    EXPECT_FALSE(std::filesystem::is_symlink(config_file));
    EXPECT_FALSE(test::exists(dir / "nowhere"));
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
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

TEST_F(EnsureAgentConfigOnDisk, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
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
        .rename =
            [&](const shell::Path& from, const shell::Path& to) {
                steps.push_back(from == temp_file && to == config_file ? "rename" : "rename odd");
                return shell::rename_file(from, to);
            },
        .flush_folder =
            [&](const shell::Path& folder) {
                steps.push_back(folder == config_dir ? "flush folder" : "flush another folder");
                return shell::flush_folder(folder);
            },
    };
    EXPECT_EQ(shell::ensure_agent_config(recording), config_file);
    EXPECT_EQ(steps, (std::vector<std::string>{"write temporary", "flush temporary", "rename",
                                               "flush folder"}));
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
}

TEST_F(EnsureAgentConfigOnDisk, AFailedStepYieldsNothingAndLeavesTheTemporaryFile) {
    const auto fail_fd = [](int, auto...) { return false; };
    const struct {
        const char* what;
        shell::AgentConfigSeams seams;
        std::string temporary;  // what the temporary file holds afterwards
    } cases[] = {
        {"write", {.write = fail_fd}, ""},
        {"flush", {.flush = fail_fd}, shell::agent_config_text()},
        {"rename",
         {.rename = [](const shell::Path&, const shell::Path&) { return false; }},
         shell::agent_config_text()},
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
    EXPECT_EQ(
        shell::ensure_agent_config({.flush_folder = [](const shell::Path&) { return false; }}),
        config_file);
    EXPECT_EQ(test::read_file(config_file), shell::agent_config_text());
}
