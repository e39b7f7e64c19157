#include "file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

// agentd.toml takes its name only once its data is flushed, so a flush that did not happen must
// not be reported as done.
TEST(FlushFile, SucceedsOnlyWhereTheDataCanReachTheDisk) {
    test::TempFolder tmp;
    const shell::Descriptor file(::open((tmp / "file").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_GE(file.get(), 0);
    ASSERT_TRUE(shell::write_all(file.get(), "data"));
    EXPECT_TRUE(shell::flush_file(file.get()));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const shell::Descriptor read_end(ends[0]), write_end(ends[1]);
    EXPECT_FALSE(shell::flush_file(write_end.get())) << "a pipe";
    EXPECT_FALSE(shell::flush_file(-1)) << "no descriptor";
}

}  // namespace
