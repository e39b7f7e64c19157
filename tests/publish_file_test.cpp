// Built twice: into the unit tests, on this machine's file system, and alone with
// POSMEL_WITHOUT_NO_REPLACE_RENAME, where the rename that never replaces fails as it does on a
// file system without one (a network one), so that publishing takes a second name instead.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "file_io.hpp"
#include "test_support.hpp"

#ifdef POSMEL_WITHOUT_NO_REPLACE_RENAME
extern "C" int renameat2(int, const char*, int, const char*, unsigned int) {
    errno = EINVAL;
    return -1;
}
#endif

namespace {

TEST(PublishFile, GivesTheWrittenFileItsNameAndNeverAnotherEntryOrAnotherName) {
    namespace fs = std::filesystem;
    test::TempFolder tmp;
    const std::string from = tmp / "file.tmp", to = tmp / "file", elsewhere = tmp / "elsewhere";
    const struct {
        const char* what;
        std::function<void()> make;  // what stands at the name, or what took the temporary name
        bool published;
        char left_at_name;  // as test::entry_kind tells
    } cases[] = {
        {"nothing at the name", [] {}, true, 'f'},
        {"a dangling link", [&] { fs::create_symlink(tmp / "nowhere", to); }, true, 'f'},
        {"a link to the temporary name", [&] { fs::create_symlink("file.tmp", to); }, true, 'f'},
        {"a file", [&] { test::write_file(to, test::users_own_file); }, false, 'f'},
        {"a link to another file",
         [&] { test::make_odd_entry(test::OddEntry::link_to_file_elsewhere, to, elsewhere); },
         false, 'l'},
        {"a folder", [&] { fs::create_directory(to); }, false, 'd'},
        {"a FIFO", [&] { test::make_odd_entry(test::OddEntry::fifo, to, elsewhere); }, false, 'o'},
        // Another process renames a second name of its own file onto the temporary name, which
        // then carries that file to the name; it is not this one's, and never counts as such.
        {"another file at the temporary name",
         [&] {
             test::write_file(elsewhere, test::users_own_file);
             fs::create_hard_link(elsewhere, tmp / "swap");
             fs::rename(tmp / "swap", from);
         },
         false, 'f'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry);
        const shell::Descriptor file = shell::create_fresh_file(from);
        ASSERT_TRUE(shell::write_all(file.get(), "written\n"));
        c.make();

        EXPECT_EQ(shell::publish_file(file.get(), from, to), c.published);
        EXPECT_EQ(test::entry_kind(to), c.left_at_name);
        if (c.published) {
            EXPECT_EQ(test::read_file(to), "written\n");
            EXPECT_FALSE(test::exists(from));
        } else if (c.left_at_name == 'f') {
            EXPECT_EQ(test::read_file(to), test::users_own_file);
        }
        if (test::exists(elsewhere)) {
            EXPECT_EQ(test::read_file(elsewhere), test::users_own_file);
        }
    }
}

}  // namespace
