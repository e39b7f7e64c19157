/*
 * Assembles the desktop::Context the shell starts with. make_config supplies the fixed window and
 * bundle settings. The package info is filled from the constants below. The version text is
 * parsed, and the process aborts if that fails. The access rules come from build_access_rules. The
 * caller's embedded-page table moves into the context.
 */
#include "app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "capability.hpp"
#include "window_icon.hpp"

namespace shell_config {
namespace {

// The context's own copies of the brand values; a test keeps them equal to the shell's.
constexpr std::string_view product_name = "POSMEL Assets";
// Parsed on every start by parse_version, so a text it rejects stops the program.
constexpr std::string_view version_text = "1.0.0";
constexpr std::string_view identifier = "jp.co.kestrane.posmel-assets";
constexpr std::string_view package_name = "posmel-assets";
constexpr std::string_view authors = "";
constexpr std::string_view description =
    "ライセンス配信クライアントのデスクトップシェル（agentd が配信する UI を 1 "
    "枚のウィンドウで開くだけ）";

// Pages come from the layer's own scheme ('self'); the service's interface on the loopback
// address may be fetched and framed, nothing else.
constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data:; connect-src 'self' http://127.0.0.1:*; "
    "frame-src http://127.0.0.1:*";

desktop::Config make_config() {
    desktop::Config config;
    config.product_name = product_name;
    config.version = version_text;
    config.identifier = identifier;
    config.csp = std::string(content_security_policy);
    // A relative path, left as it stands.
    config.frontend_dist = "./shell-pages";
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.bundle.external_bin = {"binaries/agentd"};
    return config;
}

desktop::Version parse_version() {
    auto version = desktop::Version::parse(version_text);
    // On failure, parse returns an error whose text is printed before the abort.
    if (!version) {
        std::fprintf(stderr, "invalid application version \"%.*s\": %s\n",
                     static_cast<int>(version_text.size()), version_text.data(),
                     version.error().c_str());
        // The version is built in, so this is reached only if version_text itself cannot be
        // parsed.
        std::abort();
    }
    return *version;
}

}  // namespace

desktop::Context build_app_context(std::unique_ptr<desktop::Assets> pages) {
    desktop::Context context;
    context.config = make_config();
    // The context now owns the page table, and the caller's pointer is left empty.
    context.assets = std::move(pages);
    context.package_info.name = product_name;
    context.package_info.version = parse_version();
    context.package_info.authors = authors;
    context.package_info.description = description;
    context.package_info.package_name = package_name;
    context.access = build_access_rules();
    // window_icon_rgba is read as 32×32 RGBA pixels, four bytes each, so it must hold 4096 bytes.
    context.default_window_icon = desktop::Image{window_icon_rgba, 32, 32};
    return context;
}

}  // namespace shell_config
