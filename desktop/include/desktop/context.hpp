#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/acl.hpp"

namespace desktop {

class AppHandle;

/// A content-security source to allow for one inline script or style, such as "'sha256-...'".
struct CspHash {
    enum class Kind { script, style };
    Kind kind;
    std::string source;
};

/// The application's embedded pages. The layer serves them under its own scheme and calls
/// nothing else on them.
class Assets {
  public:
    virtual ~Assets() = default;
    /// Called once when the application is ready, before the setup hook.
    virtual void on_app_ready(AppHandle& app) const = 0;
    /// The page's bytes, ready to serve; nothing for an unknown key.
    virtual std::optional<std::string> find_page(std::string_view key) const = 0;
    /// Every page key with its bytes as stored.
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
        const = 0;
    virtual std::vector<CspHash> page_csp_hashes(std::string_view key) const = 0;
};

/// The page key that an application-relative path names: a "/" in front unless there is one.
std::string page_key(std::string_view app_path);

/// Raw 8-bit RGBA pixels, row by row from the top; the pixels are referred to, not owned.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// A version by the rules of Semantic Versioning 2.0.0.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // without the leading "-"
    std::string build;  // without the leading "+"

    static std::expected<Version, std::string> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const Version&) const = default;
};

/// How the disk image of a macOS package is laid out.
struct DmgLayout {
    std::uint32_t window_width = 660;
    std::uint32_t window_height = 400;
    std::pair<std::uint32_t, std::uint32_t> app_position{180, 170};
    std::pair<std::uint32_t, std::uint32_t> applications_link_position{480, 170};
};

/// Packaging settings for the targets the layer can package for; they never affect a run.
struct Packaging {
    std::vector<std::string> icons;         // in the order the packagers take them
    std::vector<std::string> external_bin;  // programs placed beside the executable
    std::string rpm_release = "1";
    std::string macos_minimum_system_version = "10.13";
    std::string ios_minimum_system_version = "15.0";
    DmgLayout dmg;
    std::uint32_t android_min_sdk_version = 24;
    std::map<std::string, std::string> macos_files;
    std::map<std::string, std::string> deb_files;
    std::map<std::string, std::string> rpm_files;
    std::map<std::string, std::string> appimage_files;
    std::optional<std::string> copyright;
    std::optional<std::string> publisher;
};

/// The application's configuration: identity, security policy, frontend and packaging.
struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool disable_csp_modification = false;
    bool isolation = false;
    std::vector<std::string> windows;  // labels of windows made at start; the layer makes none
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    Packaging bundle;
    std::map<std::string, std::string> plugins;  // plugin name to its JSON settings
};

struct PackageInfo {
    std::string name;  // display name
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

/// Everything the layer needs to know about the application, handed over whole at build.
struct Context {
    Config config;
    std::unique_ptr<Assets> assets;
    std::optional<Image> default_window_icon;
    std::optional<Image> app_icon;
    PackageInfo package_info;
    acl::AccessRules access;
    std::optional<std::string> plugin_global_script;
};

}  // namespace desktop
