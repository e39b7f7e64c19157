// How long a page that floods the bridge can keep the window from answering.
//
//   flood_bench [seconds] [kind...]
//
// For each kind of message (all of them by default) the real shell opens the fake service's
// flood page (tests/e2e/flood_page.html), which posts 50 such messages every 500 ms straight to
// the bridge's handler with its own key. Meanwhile this program pings the window (the window
// manager's `_NET_WM_PING`, answered from the window's main loop) every 200 ms for the given
// number of seconds (10 by default) and reports the longest wait for an answer, with the peak
// resident memory of the shell's process and how many of its calls the page saw answered.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "window_ping.hpp"

namespace {

using namespace e2e;
using nlohmann::json;

const std::vector<std::string> all_kinds = {"internal-deep", "internal-flat", "long-key",
                                            "ordinary-deep", "wrong-key",     "nested-args",
                                            "small-calls"};

long peak_kib(pid_t pid) {
    for (const auto& line : split_lines(read_file("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

void measure(const std::string& kind, std::chrono::seconds duration) {
    TempFolder dir;
    const std::string config = dir / "config";
    const std::string log = dir / "requests.log";
    EnvChanges env{{"HOME", dir / "home"},
                   {"AGENTD_CONFIG_DIR", config},
                   {"FAKE_AGENTD_TOKEN", kind},
                   {"FAKE_AGENTD_PAGE", FLOOD_PAGE},
                   {"FAKE_AGENTD_READY_FILE", dir / "ready"},
                   {"FAKE_AGENTD_REQUEST_LOG", log},
                   {"http_proxy", std::nullopt}};
    Process agent({FAKE_AGENTD_EXE, "--config-dir", config},
                  {.env = env, .close_fds = {}, .cwd = {}});
    if (!eventually([&] { return exists(dir / "ready"); }, generous)) {
        std::cerr << "the fake service did not start\n";
        std::exit(1);
    }
    Process shell({POSMEL_SHELL_EXE}, {.env = env, .close_fds = {}, .cwd = {}});
    const auto window = find_window("POSMEL Assets", generous);
    const bool began = eventually(
        [&] {
            return std::ranges::any_of(page_reports(log),
                                       [](const json& r) { return r.contains("begin"); });
        },
        generous);
    if (!window || !began) {
        std::cerr << kind << ": the flood page did not start\n" << shell.err();
        std::exit(1);
    }
    const auto pings = ping_window(window->id, duration);
    const long peak = peak_kib(shell.pid());
    json last;
    for (const auto& r : page_reports(log)) {
        if (r.contains("answers")) last = r;
    }
    auto waits = pings.waits;
    std::ranges::sort(waits);
    const auto median = waits.empty() ? std::chrono::milliseconds{} : waits[waits.size() / 2];
    std::printf("%-14s %8lld ms %8lld ms %5d/%-5d %8.0f MiB %7d/%-7d %s\n", kind.c_str(),
                static_cast<long long>(pings.longest.count()),
                static_cast<long long>(median.count()), pings.answered, pings.sent, peak / 1024.0,
                last.value("answers", 0), last.value("sent", 0),
                last.contains("first") ? last["first"].dump().substr(0, 160).c_str() : "");
    std::fflush(stdout);
    shell.kill(SIGKILL);
    agent.kill(SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
    const auto duration = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 10);
    std::vector<std::string> kinds(argv + std::min(argc, 2), argv + argc);
    if (kinds.empty()) kinds = all_kinds;
    std::printf("%-14s %11s %11s %11s %12s %15s %s\n", "kind", "longest", "median", "pings",
                "peak RSS", "calls answered", "answers seen by the page");
    for (const auto& kind : kinds) measure(kind, duration);
}
