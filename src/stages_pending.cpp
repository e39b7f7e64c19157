// Stand-in for the address parser that is still being built.
#include "url.hpp"

namespace shell {
Url service_ui_address(const ControlInfo& info) {
    return Url("http://127.0.0.1:" + std::to_string(info.port) + "/ui/?t=" + info.token);
}
}  // namespace shell
