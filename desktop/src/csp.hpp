#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context.hpp"

namespace desktop {

/// Markers that a page puts where the layer is to write a fresh nonce.
inline constexpr std::string_view style_nonce_marker = "__DESKTOP_STYLE_NONCE__";
inline constexpr std::string_view script_nonce_marker = "__DESKTOP_SCRIPT_NONCE__";

struct PreparedPage {
    std::string html;
    std::optional<std::string> policy;  // the header to send; nothing when the app has none
};

/// Puts a fresh nonce in place of each marker and allows those nonces and the page's hashes in
/// the policy. A nonce is only ever added where it cannot narrow what the policy allowed.
PreparedPage prepare_page(std::string html, const std::optional<std::string>& policy,
                          const std::vector<CspHash>& hashes, bool modify_policy,
                          const std::function<std::string()>& make_nonce);

/// Allows one more source for scripts or styles without narrowing the policy.
std::string allow_source(std::string_view policy, CspHash::Kind kind, std::string_view source);

}  // namespace desktop
