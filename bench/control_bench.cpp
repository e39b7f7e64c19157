// Cost of the fast path: one read_control_info call in each situation a start can meet.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "control.hpp"
#include "loopback.hpp"
#include "test_support.hpp"
#include "url.hpp"

namespace {

// A configuration folder of its own, named to the shell through AGENTD_CONFIG_DIR.
class ConfigFolder {
  public:
    // Points the shell at this folder by setting AGENTD_CONFIG_DIR and overwriting any earlier
    // value. The destructor removes the variable again. The variable belongs to the whole process,
    // so only one ConfigFolder should be alive at a time.
    ConfigFolder() { ::setenv("AGENTD_CONFIG_DIR", tmp_.path().c_str(), 1); }
    ~ConfigFolder() { ::unsetenv("AGENTD_CONFIG_DIR"); }
    std::string control_file() const { return tmp_ / "control.json"; }
    // Writes the record as one JSON line: the given port, a fixed token and pid, and a closing
    // newline.
    void write_record(std::uint16_t port) const {
        test::write_file(control_file(), R"({"port":)" + std::to_string(port) +
                                             R"(,"token":"bench-token","pid":4242})" + "\n");
    }

  private:
    test::TempFolder tmp_;
};

// A service stand-in that accepts each connection and closes it, as the real one sees a probe.
class AcceptingListener {
  public:
    // thread_ is declared after listener_ and stop_, so both exist before the loop starts reading
    // them.
    AcceptingListener()
        : thread_([this] {
              // Each connection taken is closed at once, when its descriptor is dropped.
              while (!stop_) listener_.accept(std::chrono::milliseconds(50));
          }) {}
    // Each accept waits at most 50 ms, so the join returns within about one timeout after stop_ is
    // set.
    ~AcceptingListener() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

  private:
    test::Listener listener_{1024};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Points the record at a listener that accepts connections, so the call should return a record. A
// missing record ends the run with an error instead of timing the failure path.
void BM_ReadControlInfo_ServiceUp(benchmark::State& state) {
    ConfigFolder folder;
    AcceptingListener listener;
    folder.write_record(listener.port());
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
        if (!record) {
            state.SkipWithError("the listening service was not found");
            break;
        }
    }
}
BENCHMARK(BM_ReadControlInfo_ServiceUp)->Unit(benchmark::kMicrosecond);

// The record names a port where nothing listens. Returning a record here is reported as an error.
void BM_ReadControlInfo_PortRefused(benchmark::State& state) {
    ConfigFolder folder;
    folder.write_record(test::closed_port());
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
        if (record) {
            state.SkipWithError("a refused port was taken for a service");
            break;
        }
    }
}
BENCHMARK(BM_ReadControlInfo_PortRefused)->Unit(benchmark::kMicrosecond);

// Times the case where the folder is empty. The result is not checked.
void BM_ReadControlInfo_NoFile(benchmark::State& state) {
    ConfigFolder folder;
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadControlInfo_NoFile)->Unit(benchmark::kMicrosecond);

// Puts a FIFO where control.json goes, so the record's path exists but is not a regular file.
// Nothing ever opens the FIFO for writing.
void BM_ReadControlInfo_FifoInPlace(benchmark::State& state) {
    ConfigFolder folder;
    ::mkfifo(folder.control_file().c_str(), 0600);
    for (auto _ : state) {
        auto record = shell::read_control_info();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadControlInfo_FifoInPlace)->Unit(benchmark::kMicrosecond);

// Times parsing alone, with no file or socket, on content shaped like the record write_record
// produces.
void BM_ParseControlInfo(benchmark::State& state) {
    const std::string content = R"({"port":8080,"token":"bench-token","pid":4242})"
                                "\n";
    for (auto _ : state) {
        auto record = shell::parse_control_info(content);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ParseControlInfo)->Unit(benchmark::kMicrosecond);

// The token contains a space and a '#', so building the address has to handle characters beyond
// letters and digits.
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
