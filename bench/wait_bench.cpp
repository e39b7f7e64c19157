// How soon the readiness wait notices a service that comes up while it waits.
//
// Each trial starts wait_for_agent with the real clock and pause on an empty configuration
// folder. A helper thread makes the service reachable at a random moment 0-2 s in: it starts
// listening on a port bound beforehand and puts control.json in place with a rename. The figure
// is the time from that moment until wait_for_agent returns.
//
//   wait_bench [trials]   (default 30)

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "provision.hpp"
#include "test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const test::TempFolder root;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 2'000'000);

    std::vector<double> latencies;
    for (int trial = 0; trial < trials; ++trial) {
        const std::filesystem::path config_dir = root / std::to_string(trial);
        std::filesystem::create_directories(config_dir);
        ::setenv("AGENTD_CONFIG_DIR", config_dir.c_str(), 1);

        const test::BoundSocket service;
        Clock::time_point reachable_at;
        const auto delay = std::chrono::microseconds(delay_us(random));
        const auto started = Clock::now();
        std::thread helper([&] {
            std::this_thread::sleep_until(started + delay);
            ::listen(service.fd(), 16);
            const auto temp = config_dir / "control.json.tmp";
            std::ofstream(temp) << R"({"port":)" << service.port()
                                << R"(,"token":"bench","pid":)" << ::getpid() << "}\n";
            std::filesystem::rename(temp, config_dir / "control.json");
            reachable_at = Clock::now();
        });
        const auto found = shell::wait_for_agent();
        const auto returned = Clock::now();
        helper.join();
        if (!found || found->port != service.port()) {
            std::fprintf(stderr, "trial %d: the wait did not find the service\n", trial);
            return 1;
        }
        latencies.push_back(ms(returned - reachable_at));
        std::printf("trial %2d: reachable after %7.1f ms, found %6.1f ms later\n", trial,
                    ms(reachable_at - started), latencies.back());
    }

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    std::printf("\n%d trials: min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n", trials,
                latencies.front(), at(0.5), at(0.9), latencies.back());
    std::printf("goal: median <= 150 ms, max <= 300 ms: %s\n",
                at(0.5) <= 150 && latencies.back() <= 300 ? "met" : "NOT met");
    return 0;
}
