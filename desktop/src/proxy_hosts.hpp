#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

/// The hosts that no proxy set in the environment may stand in for: loopback always, then the
/// entries of `no_proxy` (comma-separated, blanks around them trimmed, empty ones dropped).
std::vector<std::string> hosts_without_proxy(std::string_view no_proxy);

}  // namespace desktop
