#pragma once

#include <cstdint>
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

}  // namespace shell
