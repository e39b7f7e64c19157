// Stand-ins for the stages that are still being built; each finds no service.
#include "control.hpp"
#include "provision.hpp"
#include "url.hpp"

namespace shell {
std::optional<ControlInfo> read_control_info() {
    return std::nullopt;
}
std::optional<ControlInfo> provision_agent() {
    return std::nullopt;
}
Url service_ui_address(const ControlInfo& info) {
    return Url("http://127.0.0.1:" + std::to_string(info.port) + "/ui/?t=" + info.token);
}
}  // namespace shell
