/*
 * Tests how the control record is read and checked. parse_control_info accepts a JSON object with
 * exactly one each of port, token and pid, or a three-element array in that order, under strict
 * JSON rules; its verdicts are also checked against the files of a JSON test suite, judged by the
 * tests' own checker. read_control_info reads the record from the configuration folder and yields
 * it only for a regular file within the size limit whose port answers a probe. probe_port's time
 * budget is checked on real sockets, with signals, and under a simulated clock injected through
 * ProbeSeams.
 */
#include "control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "json_text.hpp"
#include "loopback.hpp"
#include "test_support.hpp"

namespace shell {
// gtest finds this overload by argument-dependent lookup, so failing EXPECT_EQs on ControlInfo
// print the three fields instead of raw bytes.
void PrintTo(const ControlInfo& info, std::ostream* out) {
    *out << "{port " << info.port << ", token \"" << info.token << "\", pid " << info.pid << "}";
}
}  // namespace shell

namespace {

using shell::ControlInfo;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The record kObject parses to; most accepting cases below expect exactly this value.
const ControlInfo kRecord{8080, "abc", 123};
const std::string kObject = R"({"port":8080,"token":"abc","pid":123})";

// Cases before the blank line must parse to their record and the rest to nullopt. Zeros pass here
// because only read_control_info refuses them. A repeated name is refused even with the same value
// or when written with an escape, and port and pid must be plain non-negative integers: -0,
// 8080.0, 8e3 and leading zeros fail. Ignored members, however, may hold any valid JSON, including
// numbers beyond a double's range.
TEST(ControlFormat, AcceptsAndRefusesByTheRecordRules) {
    const struct {
        const char* what;
        std::string content;
        std::optional<ControlInfo> record;
    } cases[] = {
        {"object", kObject, kRecord},
        {"followed by a line feed", kObject + "\n", kRecord},
        {"JSON whitespace around", " \t\r\n" + kObject + "\r\n\t ", kRecord},
        {"whitespace inside", "{ \"port\" :\t8080 ,\n\"token\"\r: \"abc\", \"pid\": 123 }",
         kRecord},
        {"members in any order", R"({"pid":123,"token":"abc","port":8080})", kRecord},
        {"extra members of every kind",
         R"({"a":null,"port":8080,"b":[true,false,-1.5e3,{"port":"x"}],"token":"abc",)"
         R"("c":{"pid":{"pid":[]}},"pid":123,"d":"s","e":-0,"f":{}})",
         kRecord},
        {"array form", R"([8080,"abc",123])", kRecord},
        {"array form with whitespace", "[ 8080 ,\n\"abc\" , 123 ]\n", kRecord},
        {"escaped member names", R"({"\u0070ort":8080,"tok\u0065n":"abc","p\u0069d":123})",
         kRecord},
        {"escapes in the token", R"({"port":1,"token":"a\"b\\c\/\u00e9\ud83d\ude00\n\t","pid":2})",
         ControlInfo{1, "a\"b\\c/\xC3\xA9\xF0\x9F\x98\x80\n\t", 2}},
        {"UTF-8 token", R"({"port":1,"token":"日本","pid":2})", ControlInfo{1, "日本", 2}},
        {"bounds", R"({"port":65535,"token":"t","pid":4294967295})",
         ControlInfo{65535, "t", 4294967295u}},
        {"zeros pass the format", R"({"port":0,"token":"","pid":0})", ControlInfo{0, "", 0}},
        {"ignored numbers beyond a double's range",
         R"({"port":8080,"a":1e400,"token":"abc","b":[-1E+9999,1e-9999],"pid":123})", kRecord},
        {"an ignored integer of 400 digits",
         R"({"port":8080,"a":)" + std::string(400, '9') + R"(,"token":"abc","pid":123})", kRecord},
        {"a token that reads like a huge number", R"({"port":1,"token":"\"1e400","pid":2})",
         ControlInfo{1, "\"1e400", 2}},

        {"empty", "", std::nullopt},
        {"whitespace only", " \n\t\r", std::nullopt},
        {"names differ in case", R"({"Port":8080,"token":"abc","pid":123})", std::nullopt},
        {"port missing", R"({"token":"abc","pid":123})", std::nullopt},
        {"token missing", R"({"port":8080,"pid":123})", std::nullopt},
        {"pid missing", R"({"port":8080,"token":"abc"})", std::nullopt},
        {"port twice, same value", R"({"port":8080,"token":"abc","pid":123,"port":8080})",
         std::nullopt},
        {"token twice", R"({"port":8080,"token":"abc","token":"abc","pid":123})", std::nullopt},
        {"pid twice, once escaped", R"({"port":8080,"token":"abc","pid":123,"\u0070id":123})",
         std::nullopt},
        {"port 65536", R"({"port":65536,"token":"abc","pid":123})", std::nullopt},
        {"port -1", R"({"port":-1,"token":"abc","pid":123})", std::nullopt},
        {"port -0", R"({"port":-0,"token":"abc","pid":123})", std::nullopt},
        {"port 8080.0", R"({"port":8080.0,"token":"abc","pid":123})", std::nullopt},
        {"port 8e3", R"({"port":8e3,"token":"abc","pid":123})", std::nullopt},
        {"port 8E+3", R"({"port":8E+3,"token":"abc","pid":123})", std::nullopt},
        {"port with a leading zero", R"({"port":08080,"token":"abc","pid":123})", std::nullopt},
        {"port as a string", R"({"port":"8080","token":"abc","pid":123})", std::nullopt},
        {"port true", R"({"port":true,"token":"abc","pid":123})", std::nullopt},
        {"port null", R"({"port":null,"token":"abc","pid":123})", std::nullopt},
        {"port an object", R"({"port":{},"token":"abc","pid":123})", std::nullopt},
        {"port beyond 64 bits", R"({"port":18446744073709551616,"token":"abc","pid":123})",
         std::nullopt},
        {"pid 4294967296", R"({"port":8080,"token":"abc","pid":4294967296})", std::nullopt},
        {"pid 1e400", R"({"port":8080,"token":"abc","pid":1e400})", std::nullopt},
        {"port 1e400", R"({"port":1e400,"token":"abc","pid":123})", std::nullopt},
        {"a huge number run into a fraction", R"({"port":8080,"a":1e400.5,"token":"abc","pid":1})",
         std::nullopt},
        {"token a number", R"({"port":8080,"token":5,"pid":123})", std::nullopt},
        {"token null", R"({"port":8080,"token":null,"pid":123})", std::nullopt},
        {"token an array", R"({"port":8080,"token":["abc"],"pid":123})", std::nullopt},
        {"array of two", R"([8080,"abc"])", std::nullopt},
        {"array of four", R"([8080,"abc",123,4])", std::nullopt},
        {"array in another order", R"(["abc",8080,123])", std::nullopt},
        {"array with a nested port", R"([[8080],"abc",123])", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"a bare number", "8080", std::nullopt},
        {"a bare string", R"("abc")", std::nullopt},
        {"null", "null", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + kObject, std::nullopt},
        {"half a byte-order mark", "\xEF\xBB" + kObject, std::nullopt},
        {"text after the value", kObject + " x", std::nullopt},
        {"a second value", kObject + "{}", std::nullopt},
        {"NUL after the value", kObject + std::string(1, '\0'), std::nullopt},
        {"NUL and text after the value", kObject + std::string("\0 x", 3), std::nullopt},
        {"comma after the last member", R"({"port":8080,"token":"abc","pid":123,})", std::nullopt},
        {"comma after the last element", R"([8080,"abc",123,])", std::nullopt},
        {"comment", "/**/" + kObject, std::nullopt},
        {"form feed", "\f" + kObject, std::nullopt},
        {"vertical tab", kObject + "\v", std::nullopt},
        {"no-break space", "\xC2\xA0" + kObject, std::nullopt},
        {"single quotes", "{'port':8080,'token':'abc','pid':123}", std::nullopt},
        {"token not UTF-8", "{\"port\":8080,\"token\":\"\xFF\",\"pid\":123}", std::nullopt},
        {"ignored member not UTF-8", "{\"port\":8080,\"x\":\"\xC0\xAF\",\"token\":\"t\",\"pid\":1}",
         std::nullopt},
        {"raw control character in the token", "{\"port\":8080,\"token\":\"a\tb\",\"pid\":1}",
         std::nullopt},
        {"lone surrogate escape", R"({"port":8080,"token":"\ud800","pid":123})", std::nullopt},
        {"unclosed", R"({"port":8080,"token":"abc","pid":123)", std::nullopt},
    };
    for (const auto& c : cases) {
        // c.what names the failing case, since the table has no index in its messages.
        EXPECT_EQ(shell::parse_control_info(c.content), c.record) << c.what;
    }
}

TEST(ControlFormat, IgnoresAMemberNestedFarDeeperThanAnyStack) {
    // A million levels of nesting would overflow the stack of a parser that recursed once per
    // level, so the ignored member has to be skipped without recursing.
    constexpr int depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(shell::parse_control_info(R"({"port":8080,"deep":)" + deep +
                                        R"(,"token":"abc","pid":123})"),
              kRecord);
    // The same nesting left unclosed must end in nullopt rather than a crash or a hang.
    EXPECT_EQ(shell::parse_control_info(R"({"port":8080,"deep":)" + std::string(depth, '[')),
              std::nullopt);
}

// One file of the test suite: its file name, which carries the verdict, and its full contents.
struct SuiteFile {
    std::string name;
    std::string text;
};

// The suite is part of the repository: when it cannot be found the tests fail rather than skip.
std::vector<SuiteFile> suite_files(char verdict) {
    // JSON_TEST_SUITE_DIR is supplied at build time; the suite's file names begin with y_ (valid),
    // n_ (invalid) or i_ (left to the implementation).
    const std::filesystem::path folder =
        std::filesystem::path(JSON_TEST_SUITE_DIR) / "test_parsing";
    std::vector<SuiteFile> files;
    std::error_code error;
    // The error_code overload does not throw: a missing folder simply yields no entries, and the
    // check after the loop then fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        // A name like "y_x" qualifies; a name that is just "y_" does not, because there must be
        // something after the prefix.
        if (name.size() > 2 && name[0] == verdict && name[1] == '_') {
            files.push_back({name, test::read_file(entry.path().string())});
        }
    }
    if (files.empty()) ADD_FAILURE() << "no " << verdict << "_ files in " << folder;
    return files;
}

// Places the value as an ignored member between port and token, so the record is read only if the
// parser fully accepts or skips that member's text.
std::string with_extra_member(const std::string& value) {
    return R"({"port":8080,"extra":)" + value + R"(,"token":"abc","pid":123})";
}

// The tests' own checker must agree with the suite's verdicts before its word counts anywhere.
TEST(JsonText, AgreesWithTheSuiteOnEveryValidAndInvalidText) {
    // Suite files with a y_ prefix must be valid; the next line requires every n_ file to be
    // invalid.
    for (const auto& f : suite_files('y')) EXPECT_TRUE(test::JsonText::valid(f.text)) << f.name;
    for (const auto& f : suite_files('n')) EXPECT_FALSE(test::JsonText::valid(f.text)) << f.name;
    // Found by fuzzing: a string cut short by a broken escape, then read again as a number.
    EXPECT_FALSE(test::JsonText::valid(R"([8080, "a\ud80046])"));
}

TEST(ControlFormat, AnyValidJsonValueAsAnExtraMemberLeavesTheRecordReadable) {
    for (const auto& f : suite_files('y')) {
        // Every valid text, whatever its type or nesting, must be skipped as an extra member,
        // leaving kRecord intact.
        EXPECT_EQ(shell::parse_control_info(with_extra_member(f.text)), kRecord) << f.name;
    }
}

TEST(ControlFormat, InvalidJsonAsAnExtraMemberMakesTheRecordUnreadable) {
    for (const auto& f : suite_files('n')) {
        EXPECT_EQ(shell::parse_control_info(with_extra_member(f.text)), std::nullopt) << f.name;
        // An invalid text is also refused on its own, not only when embedded as a member.
        EXPECT_EQ(shell::parse_control_info(f.text), std::nullopt) << f.name;
    }
}

// Where the suite gives no verdict (huge numbers, lone surrogate escapes, text that is not
// UTF-8), the record is read exactly when the tests' own checker calls the member JSON.
TEST(ControlFormat, ImplementationDefinedTextsAreJudgedAsTheStrictCheckerJudgesThem) {
    // For i_ files the suite gives no verdict, so the expected result follows
    // test::JsonText::valid instead.
    for (const auto& f : suite_files('i')) {
        const auto record = shell::parse_control_info(with_extra_member(f.text));
        if (test::JsonText::valid(f.text)) {
            EXPECT_EQ(record, kRecord) << f.name;
        } else {
            EXPECT_EQ(record, std::nullopt) << f.name;
        }
    }
}

// Each test gets its own configuration folder through AGENTD_CONFIG_DIR.
struct ControlFile : ::testing::Test {
    test::TempFolder tmp;
    // Points home and the configuration folder into the temporary folder, so read_control_info
    // looks for control.json there.
    test::ScopedEnv env{{.home = tmp / "home", .config_dir = tmp.path()}};
    // A loopback listener whose port the written records name; it shows whether a probe connected.
    test::Listener listener;

    // The file read_control_info reads, given the configuration folder set above.
    std::string path() const { return tmp / "control.json"; }

    // Writes a record with pid 42 and a trailing line feed, which the format allows.
    void write_record(std::uint16_t port, std::string_view token = "abc") {
        test::write_file(path(), R"({"port":)" + std::to_string(port) + R"(,"token":")" +
                                     std::string(token) + R"(","pid":42})" + "\n");
    }

    // A zero time-out sees only a connection that is already pending, that is, one
    // read_control_info made while probing.
    bool listener_was_contacted() { return listener.accept(milliseconds(0)).has_value(); }
};

// Reading the record also probes the named port: the listener ends up with a pending connection.
TEST_F(ControlFile, YieldsTheRecordOfAListeningServiceWhichSeesAConnectionWithoutData) {
    write_record(listener.port());
    EXPECT_EQ(shell::read_control_info(), (ControlInfo{listener.port(), "abc", 42}));
    auto connection = listener.accept(milliseconds(1000));
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(test::wait_readable(connection->get(), milliseconds(1000)));
    char byte;
    // recv returning 0 means the peer closed in an orderly way without sending a byte, so the
    // probe only connects and disconnects.
    EXPECT_EQ(::recv(connection->get(), &byte, 1, 0), 0);
}

// Port 0 and an empty token pass parse_control_info, but read_control_info refuses them before
// making any connection.
TEST_F(ControlFile, RefusesAZeroPortOrEmptyTokenWithoutAProbe) {
    write_record(0);
    EXPECT_EQ(shell::read_control_info(), std::nullopt);
    write_record(listener.port(), "");
    EXPECT_EQ(shell::read_control_info(), std::nullopt);
    EXPECT_FALSE(listener_was_contacted());
}

TEST_F(ControlFile, YieldsNothingForAFileThatCannotBeTheRecord) {
    const std::string record =
        R"({"port":)" + std::to_string(listener.port()) + R"(,"token":"abc","pid":42})";
    // Declared outside the case table so that it keeps the FIFO's reading end open after the case
    // that sets it up has returned.
    shell::Descriptor fifo_reader;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"a FIFO without a writer",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a symbolic link to a FIFO",
         [this](const std::string& p) {
             ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(tmp / "fifo", p);
         }},
        // Once its writer has gone, a FIFO reads to an end like a file: only its type tells.
        {"a FIFO whose writer has already written a whole record",
         [&](const std::string& p) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             // The test's own reader keeps what was written in the FIFO.
             fifo_reader.reset(::open(p.c_str(), O_RDONLY | O_NONBLOCK));
             // The writer closes when the lambda returns, leaving a complete record in a FIFO with
             // no writer, so only the file's type can reject it.
             const shell::Descriptor writer(::open(p.c_str(), O_WRONLY));
             ASSERT_TRUE(shell::write_all(writer.get(), record));
         }},
        {"a dangling symbolic link",
         [this](const std::string& p) { std::filesystem::create_symlink(tmp / "nowhere", p); }},
        {"empty", [](const std::string& p) { test::write_file(p, ""); }},
        {"whitespace only", [](const std::string& p) { test::write_file(p, " \n\t\r\n"); }},
        {"beyond the size limit",
         [&](const std::string& p) {
             // The padding alone equals the limit, so the file exceeds it by record.size() bytes.
             test::write_file(p, record + std::string(shell::control_file_size_limit, ' '));
         }},
        {"not UTF-8", [](const std::string& p) { test::write_file(p, "\xFF\xFE{}"); }},
    };
    for (const auto& c : cases) {
        // remove_all also clears a folder or link left by the previous case before the next one is
        // made.
        std::filesystem::remove_all(path());
        c.make(path());
        EXPECT_EQ(shell::read_control_info(), std::nullopt) << c.what;
    }
    // None of the refused files led to a probe of the listener's port.
    EXPECT_FALSE(listener_was_contacted());

    // A record padded up to the limit is still read.
    test::write_file(path(),
                     record + std::string(shell::control_file_size_limit - record.size(), ' '));
    EXPECT_TRUE(shell::read_control_info().has_value());
}

TEST_F(ControlFile, IsRelativeToTheWorkingDirectoryWhenTheConfigDirIsEmpty) {
    ::setenv("AGENTD_CONFIG_DIR", "", 1);
    write_record(listener.port());
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    const auto record = shell::read_control_info();
    // The working directory is restored before the check, so the rest of the test run is
    // unaffected whatever the result.
    std::filesystem::current_path(old_cwd);
    EXPECT_TRUE(record.has_value());
}

TEST(Probe, FailsOnAPortWithoutListener) {
    // closed_port gives a port that nothing listens on, so the connection is refused.
    EXPECT_FALSE(shell::probe_port(test::closed_port()));
}

TEST(Probe, SucceedsOnAListener) {
    test::Listener listener;
    EXPECT_TRUE(shell::probe_port(listener.port()));
}

TEST(Probe, GivesUpOnAHandshakeThatNeverCompletesAfterTheBudget) {
    test::SilentListener silent;
    const auto start = steady_clock::now();
    // A SilentListener never completes the handshake, so the probe fails only by time-out, after
    // the full budget has passed.
    EXPECT_FALSE(shell::probe_port(silent.port()));
    EXPECT_GE(steady_clock::now() - start, shell::probe_budget);
}

// Simulated time for a probe whose handshake never completes: each wait moves the clock on by
// all it was given, except the first few, which signals cut short after the times listed.
struct ProbeClock {
    // How long each of the first waits runs before a signal cuts it short; waits beyond this list
    // run their full time-out.
    std::vector<milliseconds> cut_short_after;
    // Any fixed starting point works, because the tests compare only differences from it.
    steady_clock::time_point now{std::chrono::hours(100)};
    std::vector<int> waits{};  // the time-out each wait was given, in milliseconds

    // now returns the simulated time. poll records its time-out; each listed wait advances the
    // clock by its cut-short time and fails with EINTR, while any later wait advances by its full
    // time-out and returns 0, meaning it timed out.
    shell::ProbeSeams seams() {
        return {.now = [this] { return now; },
                .poll =
                    [this](pollfd*, nfds_t, int timeout_ms) {
                        const std::size_t i = waits.size();
                        waits.push_back(timeout_ms);
                        if (i < cut_short_after.size()) {
                            now += cut_short_after[i];
                            errno = EINTR;
                            return -1;
                        }
                        now += milliseconds(timeout_ms);
                        return 0;
                    }};
    }
};

// Each expected list traces the remaining budget. With one signal at 350 ms, the first wait of 400
// leaves 50; with signals at 100 and 200 ms, the waits are 400, 300 and 100. In every case the
// clock ends 400 ms after the start, so the budget is neither restarted nor cut short by an
// interruption.
TEST(Probe, SpendsItsBudgetOfFourHundredMillisecondsOnceWhateverCutsItsWaitsShort) {
    const struct {
        const char* what;
        std::vector<milliseconds> signals;
        std::vector<int> waits;
    } cases[] = {
        {"no signal", {}, {400}},
        {"one late signal", {milliseconds(350)}, {400, 50}},
        {"two signals", {milliseconds(100), milliseconds(200)}, {400, 300, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A real connection attempt, so that the probe has a handshake to wait for.
        test::SilentListener silent;
        ProbeClock clock{.cut_short_after = c.signals};
        const auto start = clock.now;
        // The socket connection is real, but time and waiting come from the simulated clock.
        EXPECT_FALSE(shell::probe_port(silent.port(), shell::probe_budget, clock.seams()));
        EXPECT_EQ(clock.waits, c.waits);
        EXPECT_EQ(clock.now - start, milliseconds(400));
    }
}

// Atomic because the handler runs asynchronously, inside whichever call the signal interrupts.
std::atomic<int> alarms{0};
// Declared extern "C" so it has C linkage, as sigaction expects of a handler.
extern "C" void count_alarm(int) {
    alarms.fetch_add(1);
}

// A signal handler installed without SA_RESTART makes poll fail with EINTR; the probe must go
// on waiting for what is left of its budget rather than give up early or start over.
TEST(Probe, KeepsWaitingThroughSignals) {
    test::SilentListener silent;
    struct sigaction action {
    }, old_action{};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART, so an interrupted poll fails with EINTR instead of restarting.
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_action), 0);
    // A 90 ms interval fires several times within the 400 ms budget; the test requires at least
    // two.
    const itimerval every_90ms{{0, 90'000}, {0, 90'000}};
    const itimerval off{};
    alarms = 0;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every_90ms, nullptr), 0);
    const auto start = steady_clock::now();
    const bool connected = shell::probe_port(silent.port());
    const auto elapsed = steady_clock::now() - start;
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_FALSE(connected);
    // At least two signals must have arrived, so the probe's wait was interrupted more than once
    // and still ran for the whole budget.
    EXPECT_GE(alarms.load(), 2);
    EXPECT_GE(elapsed, shell::probe_budget);
}

TEST_F(ControlFile, YieldsNothingWhenTheNamedPortIsSilent) {
    test::SilentListener silent;
    // The record itself is valid; only the failed probe of a port that never completes a handshake
    // makes it unreadable.
    write_record(silent.port());
    EXPECT_EQ(shell::read_control_info(), std::nullopt);
}

}  // namespace
