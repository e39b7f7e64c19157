/*
 * Builds the no-proxy host list: the three loopback entries first, then each comma-separated entry
 * of `no_proxy`, trimmed of spaces and tabs, with empty entries dropped.
 */
#include "proxy_hosts.hpp"

namespace desktop {

std::vector<std::string> hosts_without_proxy(std::string_view no_proxy) {
    std::vector<std::string> hosts{"localhost", "127.0.0.0/8", "::1"};
    for (std::size_t start = 0; start <= no_proxy.size();) {
        const auto comma = no_proxy.find(',', start);
        auto host = no_proxy.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const auto first = host.find_first_not_of(" \t");
        host = first == std::string_view::npos ? std::string_view() : host.substr(first);
        // On an all-blank entry the view is already empty, so npos + 1 wraps to 0 and nothing is
        // kept.
        host = host.substr(0, host.find_last_not_of(" \t") + 1);
        if (!host.empty()) hosts.emplace_back(host);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return hosts;
}

}  // namespace desktop
