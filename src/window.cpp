/*
 * Opens the shell's one window on the service's own UI when its address can be found, or on a page
 * bundled with the app otherwise. setup_shell first reads the control record, provisions the agent
 * only when that read yields nothing, and hands the chosen address to open_main_window.
 */
#include "window.hpp"

#include "brand.hpp"
#include "control.hpp"
#include "provision.hpp"
#include "url.hpp"

namespace shell {
namespace {

/// Opens the shell's only window on `address`.
std::expected<void, desktop::Error> open_main_window(desktop::AppHandle& app,
                                                     desktop::WebviewUrl address) {
    auto window =
        desktop::WebviewWindowBuilder(app, std::string(brand::window_label), std::move(address))
            .title(std::string(brand::display_name))
            .inner_size(1100.0, 720.0)
            .min_inner_size(800.0, 600.0)
            .resizable(true)
            .build();
    if (!window) return std::unexpected(window.error());
    return {};
}

}  // namespace

std::expected<void, desktop::Error> setup_shell(desktop::AppHandle& app,
                                                const ProvisionSeams& provisioning) {
    auto record = read_control_info();
    if (!record) record = provision_agent(provisioning);
    // When neither reading nor provisioning yields a record, the bundled fallback page is shown
    // instead.
    auto address = record ? desktop::WebviewUrl::external(service_ui_address(*record).href())
                          : desktop::WebviewUrl::app(std::string(brand::fallback_page));
    return open_main_window(app, std::move(address));
}

}  // namespace shell
