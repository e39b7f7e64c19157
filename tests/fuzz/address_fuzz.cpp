// The URL parser on any bytes, and the service interface's address built from any port and
// token: the shell must always get an address, and writing one out must not change it.
#include "fuzz_support.hpp"
#include "url.hpp"

namespace {

void check_reparses(const shell::Url& url, const char* property) {
    const std::string href = url.href();
    const auto again = shell::parse_url(href);
    fuzz::require(again.has_value() && again->href() == href, property);
}

void check_raw(std::string_view input) {
    const auto url = shell::parse_url(input);
    if (url) check_reparses(*url, "a parsed URL's href parses again to itself");
}

void check_service_address(std::string_view input) {
    if (input.size() < 2) return;
    const auto port = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) << 8 |
                                                 static_cast<unsigned char>(input[1]));
    if (port == 0) return;
    const shell::ControlInfo info{.port = port, .token = std::string(input.substr(2)), .pid = 1};
    // service_ui_address ends the process when its text does not parse, which libFuzzer
    // reports as a crash.
    const shell::Url url = shell::service_ui_address(info);
    fuzz::require(url.scheme() == "http" && url.host() == "127.0.0.1" && url.username().empty() &&
                      url.password().empty(),
                  "the address names the loopback host over http");
    fuzz::require(url.port() == (port == 80 ? std::nullopt : std::optional(port)),
                  "the address names the record's port");
    fuzz::require(url.path() == "/ui/", "no token leaves the interface's path");
    fuzz::require(url.query().has_value() && url.query()->starts_with("t="),
                  "the token's parameter comes first in the query");
    for (const char c : url.href()) {
        fuzz::require(c > 0x20 && c < 0x7F, "the address is printable ASCII without spaces");
    }
    check_reparses(url, "the service address's href parses again to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text_of(data, size);
    check_raw(input);
    check_service_address(input);
    return 0;
}
