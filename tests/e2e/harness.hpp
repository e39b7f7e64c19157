#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

// Helpers for tests that run real programs: child processes with an environment of the test's
// choosing, and a private X server to look at windows with.
namespace e2e {

using namespace std::chrono_literals;

/// How long a test gives what it waits for (a window to map, a page to paint, a service or a
/// file to appear) on a loaded machine. Tests wait for the thing itself, so only a failing test
/// waits this long.
inline constexpr std::chrono::milliseconds generous = 45s;

// Folders, files, the environment and waiting, as every test has them (test_support.hpp).
using test::EnvChanges;
using test::eventually;
using test::exists;
using test::read_file;
using test::split_lines;
using test::TempFolder;
using test::write_file;

/// A child process whose standard output and error go to files. It ends with the test program
/// at the latest, however that ends.
class Process {
  public:
    struct Options {
        EnvChanges env;
        std::vector<int> close_fds;  // descriptors (0..2) to leave closed in the child
        std::string cwd;
    };
    Process(const std::vector<std::string>& argv, const Options& options);
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    /// Exit status, or 128 + signal; nothing if it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill(int signal);
    std::string out() const;
    std::string err() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    TempFolder files_;
};

/// What a page left in the fake service's request log (the file at `request_log`) by asking for
/// `/report?<JSON text>`: each report, in the order it came.
std::vector<nlohmann::json> page_reports(const std::string& request_log);

/// Runs a command to its end and returns its standard output.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);

/// A private Xvfb for the whole test program; children see it through DISPLAY.
class Display {
  public:
    static Display& get();
    const std::string& name() const { return name_; }
    ~Display();

  private:
    Display();
    pid_t pid_ = -1;
    std::string name_;
};

struct WindowInfo {
    std::string id;  // X window id, as xdotool prints it
    int width = 0;
    int height = 0;
};

/// The first top-level window with exactly this title, once it is mapped.
std::optional<WindowInfo> find_window(const std::string& title, std::chrono::milliseconds timeout);

/// The window's pixels as 8-bit RGB rows.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<std::uint8_t, 3> at(int x, int y) const;
};
std::optional<Screenshot> screenshot(const WindowInfo& window);
/// The fallback page is dark navy (#0b1430 to #1d2a55) wherever its card is not.
bool is_fallback_background(std::array<std::uint8_t, 3> px);
void save_png(const WindowInfo& window, const std::string& path);

}  // namespace e2e
