// Cost of the fast path: one read_control_info call in each situation a start can meet.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "control.hpp"
#include "url.hpp"

namespace {

// A configuration folder of its own, named to the shell through AGENTD_CONFIG_DIR.
class ConfigFolder {
  public:
    ConfigFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "control-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        ::setenv("AGENTD_CONFIG_DIR", path_.c_str(), 1);
    }
    ~ConfigFolder() {
        ::unsetenv("AGENTD_CONFIG_DIR");
        std::filesystem::remove_all(path_);
    }
    std::string control_file() const { return path_ + "/control.json"; }
    void write_record(std::uint16_t port) const {
        std::ofstream(control_file())
            << R"({"port":)" << port << R"(,"token":"bench-token","pid":4242})"
            << "\n";
    }

  private:
    std::string path_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A service stand-in that accepts each connection and closes it, as the real one sees a probe.
class AcceptingListener {
  public:
    AcceptingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const auto address = loopback(0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1024) != 0) {
            std::abort();
        }
        port_ = bound_port(fd_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 50) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) ::close(client);
            }
        });
    }
    ~AcceptingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const auto port = bound_port(fd);
    ::close(fd);
    return port;
}

void expect(benchmark::State& state, bool ok) {
    if (!ok) state.SkipWithError("read_control_info gave an unexpected result");
}

void BM_ReadControlInfo_ServiceUp(benchmark::State& state) {
    ConfigFolder folder;
    AcceptingListener listener;
    folder.write_record(listener.port());
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
        if (!record) {
            expect(state, false);
            break;
        }
    }
}
BENCHMARK(BM_ReadControlInfo_ServiceUp)->Unit(benchmark::kMicrosecond);

void BM_ReadControlInfo_PortRefused(benchmark::State& state) {
    ConfigFolder folder;
    folder.write_record(closed_port());
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
        if (record) {
            expect(state, false);
            break;
        }
    }
}
BENCHMARK(BM_ReadControlInfo_PortRefused)->Unit(benchmark::kMicrosecond);

void BM_ReadControlInfo_NoFile(benchmark::State& state) {
    ConfigFolder folder;
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadControlInfo_NoFile)->Unit(benchmark::kMicrosecond);

void BM_ReadControlInfo_FifoInPlace(benchmark::State& state) {
    ConfigFolder folder;
    ::mkfifo(folder.control_file().c_str(), 0600);
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadControlInfo_FifoInPlace)->Unit(benchmark::kMicrosecond);

void BM_ParseControlInfo(benchmark::State& state) {
    const std::string content = R"({"port":8080,"token":"bench-token","pid":4242})"
                                "\n";
    for (auto _ : state) {
        auto record = shell::parse_control_info(content);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ParseControlInfo)->Unit(benchmark::kMicrosecond);

void BM_ServiceUiAddress(benchmark::State& state) {
    const shell::ControlInfo info{8080, "bench token #1", 4242};
    for (auto _ : state) {
        auto url = shell::service_ui_address(info);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ServiceUiAddress)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
