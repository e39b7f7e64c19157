#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

/// The resident service's control record, as it writes it to control.json.
struct ControlInfo {
    std::uint16_t port = 0;
    std::string token;
    std::uint32_t pid = 0;
    bool operator==(const ControlInfo&) const = default;
};

/// Parses control.json's content by the record's format; no checks of the values.
std::optional<ControlInfo> parse_control_info(std::string_view content);

/// The record of a running, reachable service: read, checked and probed; nothing otherwise.
std::optional<ControlInfo> read_control_info();

/// How long a probe waits for the connection to be established.
inline constexpr std::chrono::milliseconds probe_budget{400};

/// A control file larger than this is not the service's record and is refused unread.
inline constexpr std::size_t control_file_size_limit = 1 << 20;

/// What a probe measures its budget by and waits with (poll's contract): the real clock and poll
/// by default, so that a test can spend a budget without waiting it out.
struct ProbeSeams {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<int(pollfd* fds, nfds_t count, int timeout_ms)> poll = ::poll;
};

/// Whether a TCP connection to 127.0.0.1:`port` is established within `budget`. Sends nothing.
bool probe_port(std::uint16_t port, std::chrono::milliseconds budget = probe_budget,
                const ProbeSeams& seams = {});

}  // namespace shell
