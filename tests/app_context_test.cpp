/*
 * Builds the shell's desktop::Context through shell_config::build_app_context, handing it an
 * Assets stub that has no pages, and checks the configuration, package information, window icon
 * and access rules the context carries. context() builds one shared context lazily, and every test
 * reads it except HoldsThePagesItWasGiven, which builds its own so it can check which assets
 * object the context keeps. The last test ties the context's values to the constants in brand.hpp,
 * so a change on either side without the other fails here.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

#include "brand.hpp"

namespace {

// Every override returns an empty answer, so a context can be built without any page data; no test
// here reads pages through it.
struct NoPages final : desktop::Assets {
    void on_app_ready(desktop::AppHandle&) const override {}
    std::optional<std::string> find_page(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
        const override {
        return {};
    }
    std::vector<desktop::CspHash> page_csp_hashes(std::string_view) const override { return {}; }
};

const desktop::Context& context() {
    // A function-local static is initialised once, on the first call, and the language runs that
    // initialisation only once even across threads; ownership of the stub moves into the context.
    static const desktop::Context c = shell_config::build_app_context(std::make_unique<NoPages>());
    return c;
}

TEST(AppContext, IdentityAndPolicy) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "POSMEL Assets");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "jp.co.kestrane.posmel-assets");
    ASSERT_TRUE(config.csp);
    EXPECT_EQ(*config.csp,
              "default-src 'self'; img-src 'self' data:; connect-src 'self' http://127.0.0.1:*; "
              "frame-src http://127.0.0.1:*");
    EXPECT_EQ(config.csp->size(), 109u);
    // With no style-src directive, CSP rules make styles fall back to default-src 'self'.
    EXPECT_EQ(config.csp->find("style-src"), std::string::npos);
    EXPECT_FALSE(config.dev_csp);
    EXPECT_FALSE(config.disable_csp_modification);
    EXPECT_FALSE(config.isolation);
    EXPECT_TRUE(config.windows.empty());
}

TEST(AppContext, FrontendAndBundle) {
    const auto& config = context().config;
    EXPECT_EQ(config.frontend_dist, "./shell-pages");
    EXPECT_FALSE(config.dev_url);
    // The icon list is compared as one vector, so its order matters as much as its members.
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(config.bundle.external_bin, std::vector<std::string>{"binaries/agentd"});
    EXPECT_TRUE(config.plugins.empty());
    EXPECT_EQ(config.bundle.rpm_release, "1");
    EXPECT_EQ(config.bundle.macos_minimum_system_version, "10.13");
    EXPECT_EQ(config.bundle.ios_minimum_system_version, "15.0");
    EXPECT_EQ(config.bundle.android_min_sdk_version, 24u);
    EXPECT_EQ(config.bundle.dmg.window_width, 660u);
    EXPECT_EQ(config.bundle.dmg.window_height, 400u);
    EXPECT_EQ(config.bundle.dmg.app_position, (std::pair<std::uint32_t, std::uint32_t>{180, 170}));
    EXPECT_EQ(config.bundle.dmg.applications_link_position,
              (std::pair<std::uint32_t, std::uint32_t>{480, 170}));
    EXPECT_FALSE(config.bundle.copyright);
    EXPECT_FALSE(config.bundle.publisher);
}

TEST(AppContext, PackageInformation) {
    const auto& info = context().package_info;
    EXPECT_EQ(info.name, "POSMEL Assets");
    // This version is built from 1, 0, 0 and two empty strings, and the next line shows it prints
    // as just the three numbers.
    EXPECT_EQ(info.version, (desktop::Version{1, 0, 0, "", ""}));
    EXPECT_EQ(info.version.to_string(), "1.0.0");
    EXPECT_EQ(info.authors, "");
    EXPECT_EQ(info.description,
              "ライセンス配信クライアントのデスクトップシェル（agentd が配信する UI を 1 "
              "枚のウィンドウで開くだけ）");
    // std::string::size counts bytes, so 143 is the UTF-8 length of the text above, not its number
    // of characters.
    EXPECT_EQ(info.description.size(), 143u);
    EXPECT_EQ(info.package_name, "posmel-assets");
}

TEST(AppContext, WindowIconIsTheArtworkAt32) {
    const auto& icon = context().default_window_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 by 32 pixels at 4 bytes each (red, green, blue, alpha) gives 4096 bytes.
    ASSERT_EQ(icon->rgba.size(), 4096u);
    // The artwork is a rounded square: its corners are clear, its middle is opaque.
    EXPECT_EQ(icon->rgba[3], 0);
    EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_FALSE(context().app_icon);
    EXPECT_FALSE(context().plugin_global_script);
}

TEST(AppContext, HoldsThePagesItWasGiven) {
    auto pages = std::make_unique<NoPages>();
    // The raw pointer is taken before the move, so the comparison below shows the context holds
    // this very object rather than another one.
    const auto* given = pages.get();
    const auto c = shell_config::build_app_context(std::move(pages));
    EXPECT_EQ(c.assets.get(), given);
}

TEST(AppContext, SharedValuesMatchTheShells) {
    const auto& c = context();
    EXPECT_EQ(c.config.product_name, brand::display_name);
    EXPECT_EQ(c.package_info.name, brand::display_name);
    EXPECT_EQ(c.config.version, brand::version);
    EXPECT_EQ(c.package_info.package_name, brand::slug);
    // The launch agent label is the identifier with ".agent" appended.
    EXPECT_EQ(c.config.identifier + ".agent", brand::launch_agent_label);
    EXPECT_EQ(c.config.bundle.external_bin.at(0),
              "binaries/" + std::string(brand::agent_executable_name));
    // The access rules travel inside the context, and this granted key proves they were filled in.
    EXPECT_TRUE(c.access.capability.allowed_commands.contains("plugin:window|title"));
}

}  // namespace
