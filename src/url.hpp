#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control.hpp"

namespace shell {

/// An absolute URL of a special scheme (http, https, ws, wss, ftp) as the WHATWG URL Standard
/// parses it. Every part is held in its serialised, percent-encoded form.
class Url {
  public:
    std::string href() const;

    /// Lower-case, without the ":".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    /// A domain in lower case or an IPv4 address in dotted decimal.
    const std::string& host() const { return host_; }
    /// Nothing when the URL names no port or the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    /// The path segments, each after a "/".
    std::string path() const;
    /// Without the "?"; nothing when the URL has no "?".
    const std::optional<std::string>& query() const { return query_; }
    /// Without the "#"; nothing when the URL has no "#".
    const std::optional<std::string>& fragment() const { return fragment_; }

  private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

/// Parses `input` as an absolute URL. The error is the name of the Standard's validation error
/// that made parsing fail, or a short description of what this parser does not cover (other
/// schemes, IPv6 and internationalised hosts).
std::expected<Url, std::string> parse_url(std::string_view input);

/// The parsed URL of `text`; when it does not parse, the process ends at once with
/// "url: <error>" on standard error.
Url require_url(std::string_view text);

/// The address of the service's interface: "http://127.0.0.1:<port>/ui/?t=<token>", the token
/// inserted as it is, so that the parser's rules decide what is encoded and where the query ends.
Url service_ui_address(const ControlInfo& info);

}  // namespace shell
