#pragma once

#include <chrono>
#include <string>
#include <vector>

// How long a window takes to answer, timed from outside its process. The window manager's ping
// (`_NET_WM_PING`) is answered by the toolkit from the window's main loop, so while that loop is
// busy the answer waits: a late answer is a stalled window, whatever kept it busy.
namespace e2e {

struct PingReport {
    /// The longest any ping waited for its answer; a ping never answered counts until the end.
    std::chrono::milliseconds longest{};
    int sent = 0;
    int answered = 0;
    /// Each ping's wait, in the order sent.
    std::vector<std::chrono::milliseconds> waits;
};

/// Pings the top-level window `window_id` (as xdotool prints it) on the tests' private display
/// every `interval` for `duration`, then waits up to `drain` for the answers still out.
PingReport ping_window(const std::string& window_id, std::chrono::milliseconds duration,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(200),
                       std::chrono::milliseconds drain = std::chrono::seconds(60));

}  // namespace e2e
