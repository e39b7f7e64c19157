// Built three times: into the unit tests, on this machine's file system; alone with
// POSMEL_WITHOUT_NO_REPLACE_RENAME, where the rename that never replaces fails as it does on a
// file system without one (a network one), so that publishing takes a second name instead; and
// alone with POSMEL_WITHOUT_SECOND_NAME too, where hard links fail as well, as on a file system in
// user space that has neither, so that only a writer holding the folder's turn may rename.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "agent_config.hpp"
#include "file_io.hpp"
#include "test_support.hpp"

#ifdef POSMEL_WITHOUT_NO_REPLACE_RENAME
extern "C" int renameat2(int, const char*, int, const char*, unsigned int) {
    errno = EINVAL;
    return -1;
}
#endif

#ifdef POSMEL_WITHOUT_SECOND_NAME
extern "C" int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}
constexpr bool without_second_name = true;
#else
constexpr bool without_second_name = false;
#endif

namespace {

using shell::Published;

TEST(PublishFile, GivesTheWrittenFileItsNameAndNeverAnotherEntryOrAnotherName) {
    namespace fs = std::filesystem;
    test::TempFolder tmp;
    const std::string from = tmp / "file.tmp", to = tmp / "file", elsewhere = tmp / "elsewhere";
    const struct {
        const char* what;
        std::function<void()> make;  // what stands at the name, or what took the temporary name
        Published outcome;
        char left_at_name;  // as test::entry_kind tells
    } cases[] = {
        {"nothing at the name", [] {}, Published::as_named, 'f'},
        {"a dangling link", [&] { fs::create_symlink(tmp / "nowhere", to); }, Published::as_named,
         'f'},
        {"a link to the temporary name", [&] { fs::create_symlink("file.tmp", to); },
         Published::as_named, 'f'},
        {"a file", [&] { test::write_file(to, test::users_own_file); }, Published::name_taken, 'f'},
        {"a link to another file",
         [&] { test::make_odd_entry(test::OddEntry::link_to_file_elsewhere, to, elsewhere); },
         Published::name_taken, 'l'},
        {"a folder", [&] { fs::create_directory(to); }, Published::name_taken, 'd'},
        {"a FIFO", [&] { test::make_odd_entry(test::OddEntry::fifo, to, elsewhere); },
         Published::name_taken, 'o'},
        // Another process renames a second name of its own file onto the temporary name, which
        // then carries that file to the name; it is not this one's, and never counts as such.
        {"another file at the temporary name",
         [&] {
             test::write_file(elsewhere, test::users_own_file);
             fs::create_hard_link(elsewhere, tmp / "swap");
             fs::rename(tmp / "swap", from);
         },
         Published::failed, 'f'},
    };
    for (const bool turn_held : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (turn_held ? ", turn held" : ", no turn"));
            for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry);
            const shell::Descriptor file = shell::create_fresh_file(from);
            ASSERT_TRUE(shell::write_all(file.get(), "written\n"));
            c.make();
            // Without the turn, a look and a rename could let another writer in between.
            const bool replaces_nothing = without_second_name && !turn_held;
            const char at_name_before = test::entry_kind(to);
            const std::string at_temporary_name_before = test::read_file(from);

            const Published outcome = shell::publish_file(file.get(), from, to, turn_held);
            EXPECT_EQ(outcome, replaces_nothing ? Published::failed : c.outcome);
            EXPECT_EQ(test::entry_kind(to), replaces_nothing ? at_name_before : c.left_at_name);
            if (outcome == Published::as_named) {
                EXPECT_EQ(test::read_file(to), "written\n");
            } else if (test::entry_kind(to) == 'f') {
                EXPECT_EQ(test::read_file(to), test::users_own_file);
            }
            // The temporary name goes with a name given or taken, and only then.
            if (outcome != Published::failed) {
                EXPECT_FALSE(test::exists(from));
            } else if (replaces_nothing) {
                EXPECT_EQ(test::read_file(from), at_temporary_name_before);
            }
            if (test::exists(elsewhere)) {
                EXPECT_EQ(test::read_file(elsewhere), test::users_own_file);
            }
        }
    }
}

#ifdef POSMEL_WITHOUT_SECOND_NAME
// The whole write, where neither step exists: the shell holds the folder's turn and renames.
TEST(PublishFile, TheOneTimeWriteTakesThePlainRenameWhileItHoldsTheTurn) {
    test::TempFolder dir;
    test::ScopedEnv env({.home = dir / "home", .config_dir = dir / "config"});
    EXPECT_EQ(shell::ensure_agent_config(), dir / "config/agentd.toml");
    EXPECT_EQ(test::read_file(dir / "config/agentd.toml"), shell::agent_config_text());
    EXPECT_FALSE(test::exists(dir / "config/agentd.toml.tmp"));
}
#endif

}  // namespace
