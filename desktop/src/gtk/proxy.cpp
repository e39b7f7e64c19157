// Loopback addresses never go through a proxy: a proxy that answers for 127.0.0.1 shows its own
// error page instead of the local service, which is the most common failure of such windows.
#include <cstdlib>
#include <vector>

#include "app_state.hpp"
#include "proxy_hosts.hpp"

namespace desktop::detail {
namespace {

const char* env_either(const char* lower, const char* upper) {
    const char* v = std::getenv(lower);
    if (v == nullptr || *v == '\0') v = std::getenv(upper);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

void apply_proxy_settings(WebKitWebContext* context) {
    const char* http = env_either("http_proxy", "HTTP_PROXY");
    const char* https = env_either("https_proxy", "HTTPS_PROXY");
    const char* all = env_either("all_proxy", "ALL_PROXY");
    if (http == nullptr && https == nullptr && all == nullptr) {
        // Desktop proxy settings keep loopback out by default; leave them to the system.
        return;
    }
    const char* no_proxy = env_either("no_proxy", "NO_PROXY");
    const auto ignore = hosts_without_proxy(no_proxy != nullptr ? no_proxy : "");
    std::vector<const char*> ignore_c;
    for (const auto& h : ignore) ignore_c.push_back(h.c_str());
    ignore_c.push_back(nullptr);

    const char* fallback = all != nullptr ? all : (http != nullptr ? http : https);
    gtk::Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings(
        webkit_network_proxy_settings_new(fallback, ignore_c.data()));
    if (http != nullptr) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), "http", http);
    }
    if (https != nullptr) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), "https", https);
    }
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings.get());
}

}  // namespace desktop::detail
