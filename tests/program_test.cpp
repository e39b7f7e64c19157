#include "program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

TEST(RunProgram, YieldsTheExitStatusOrNothing) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::optional<int> expected;
    } cases[] = {
        {"/bin/sh", {"-c", "exit 0"}, 0},
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"/bin/sh", {"-c", "kill -TERM $$"}, std::nullopt},
        {"/bin/sh", {"-c", "kill -KILL $$"}, std::nullopt},
        {"/nonexistent/launchctl", {}, std::nullopt},
        {"sh", {"-c", "exit 0"}, std::nullopt},  // no search of PATH
        // Each argument arrives whole, spaces and quotes included.
        {"/bin/sh",
         {"-c", R"(test "$#" = 2 && test "$1" = "a b" && test "$2" = "'\"")", "sh", "a b", "'\""},
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::run_program(c.program, c.args), c.expected)
            << c.program << " " << c.args[1];
    }
}

TEST(RunProgram, ChildGetsNullStdinOurEnvironmentAndNoStrayDescriptors) {
    // Our own standard input becomes a pipe for the run, so that one the child inherited would
    // show, even where this program was started with /dev/null as its standard input.
    int own_stdin[2];
    ASSERT_EQ(::pipe(own_stdin), 0);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(::dup2(own_stdin[0], STDIN_FILENO), STDIN_FILENO);
    ::setenv("RUN_PROGRAM_MARK", "value with space", 1);
    const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray, 3);
    const std::string checks =
        "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && "
        "test \"$RUN_PROGRAM_MARK\" = 'value with space' && "
        "test ! -e /proc/$$/fd/" +
        std::to_string(stray) +
        " && "
        "test \"$(pwd)\" = '" +
        std::filesystem::current_path().string() + "'";
    EXPECT_EQ(shell::run_program("/bin/sh", {"-c", checks}), 0);
    ::close(stray);
    ::unsetenv("RUN_PROGRAM_MARK");
    ::dup2(saved_stdin, STDIN_FILENO);
    for (const int fd : {saved_stdin, own_stdin[0], own_stdin[1]}) ::close(fd);
}

TEST(RunProgram, DrainsBothPipesAtOnce) {
    // 8 MB to stdout, then 8 MB to stderr while stdout stays open, then more to stdout: a reader
    // that waits for one pipe's end before reading the other would hang here.
    const char* script =
        "head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2; head -c 8000000 /dev/zero; "
        "exit 4";
    EXPECT_EQ(shell::run_program("/bin/sh", {"-c", script}), 4);
}

TEST(RunProgram, ChildSeesSigpipeAtItsDefault) {
    // The shell ignores SIGPIPE for itself; a spawned program must not inherit that.
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(
        shell::run_program("/bin/sh", {"-c", "grep -q SigIgn:.*1000 /proc/$$/status; test $? = 1"}),
        0);
    ::signal(SIGPIPE, SIG_DFL);
}
