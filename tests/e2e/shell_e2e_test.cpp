// The built shell, run for real under a private X server.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <csignal>
#include <regex>

#include "harness.hpp"

namespace {

using namespace e2e;

// Windows are found by this exact title.
constexpr const char* title = "POSMEL Assets";
// The base policy for the fallback page; each load must add its own style-src clause with that
// load's nonce.
constexpr std::string_view policy =
    "default-src 'self'; img-src 'self' data:; connect-src 'self' http://127.0.0.1:*; "
    "frame-src http://127.0.0.1:*";

// Each test gets a fresh temporary home and leaves out the configuration, brand and proxy
// variables; everything else, such as the display, comes from the test's environment.
class ShellTest : public ::testing::Test {
  protected:
    TempFolder home;
    Process::Options options() const {
        Process::Options o;
        o.env = {{"HOME", home.path()},
                 {"AGENTD_CONFIG_DIR", std::nullopt},
                 {"AGENTD_BRAND", std::nullopt},
                 {"http_proxy", std::nullopt},
                 {"https_proxy", std::nullopt}};
        return o;
    }
};

// Worked numbers: a window 1100 by 748 gives a menu bar of 28, and a minimum hint of 800 by 628
// then leaves 600 for the page.
TEST_F(ShellTest, OpensOneWindowOnTheFallbackPage) {
    Process shell({POSMEL_SHELL_EXE}, options());
    const auto window = find_window(title, generous);
    ASSERT_TRUE(window) << shell.err();
    EXPECT_EQ(window->width, 1100);
    const int menubar = window->height - 720;
    EXPECT_GE(menubar, 0);
    EXPECT_LT(menubar, 60) << "the content area is 720 high; the rest is the menu bar";

    // The minimum size the window asks of the window manager leaves 800 x 600 for the page.
    const auto hints = run({"/usr/bin/xprop", "-id", window->id, "WM_NORMAL_HINTS"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(hints, m, std::regex("minimum size: (\\d+) by (\\d+)"))) << hints;
    EXPECT_EQ(std::stoi(m[1]), 800);
    EXPECT_EQ(std::stoi(m[2]) - menubar, 600);

    // The styled page fills exactly the 720 rows under the menu bar.
    std::optional<Screenshot> shot;
    ASSERT_TRUE(eventually(
        [&] {
            shot = screenshot(*window);
            // The bottom-right pixel turning to the fallback background shows that the page has
            // been drawn before rows are counted.
            return shot && is_fallback_background(shot->at(window->width - 5, window->height - 5));
        },
        generous));
    int page_rows = 0;
    // Counts rows upward from the bottom edge at column 3 while they keep the background colour;
    // exactly 720 means the page fills the content area and stops where the menu bar begins.
    for (int y = window->height - 1; y >= 0 && is_fallback_background(shot->at(3, y)); --y)
        ++page_rows;
    EXPECT_EQ(page_rows, 720);
    // The card sits in the middle in a lighter navy, and the text on it is light.
    bool light_text = false;
    // Searches the middle area for any pixel brighter than 0xb0 in all three channels, stopping at
    // the first.
    for (int x = 300; x < 800 && !light_text; ++x) {
        for (int y = menubar + 250; y < menubar + 480 && !light_text; ++y) {
            const auto px = shot->at(x, y);
            light_text = px[0] > 0xb0 && px[1] > 0xb0 && px[2] > 0xb0;
        }
    }
    EXPECT_TRUE(light_text);
    if (const char* dir = std::getenv("POSMEL_E2E_SCREENSHOTS")) {
        save_png(*window, std::string(dir) + "/fallback.png");
    }
}

// With both display variables removed, the shell must end on SIGABRT, read here as status 128 +
// SIGABRT, and print exactly one line to standard error starting with the start-failure message.
TEST_F(ShellTest, WithoutADisplayEndsWithTheStartMessage) {
    auto o = options();
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    Process shell({POSMEL_SHELL_EXE}, o);
    const auto status = shell.wait(generous);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGABRT) << "the shell must end abnormally, not exit with a status";
    const std::string err = shell.err();
    EXPECT_TRUE(err.starts_with("デスクトップシェルを起動できません: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(ShellTest, ClosedStandardDescriptorsAreReopenedOnDevNull) {
    auto o = options();
    // Descriptors 0 to 2 are closed in the child before the shell runs; once its window exists,
    // each must point to /dev/null.
    o.close_fds = {0, 1, 2};
    Process shell({POSMEL_SHELL_EXE}, o);
    ASSERT_TRUE(find_window(title, generous));
    for (int fd = 0; fd <= 2; ++fd) {
        char target[PATH_MAX] = {};
        const std::string link =
            "/proc/" + std::to_string(shell.pid()) + "/fd/" + std::to_string(fd);
        // The zeroed buffer and the size minus one keep the link text terminated for the string
        // comparison.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
}

TEST_F(ShellTest, KeepsItsProgramNameForPsAndPgrep) {
    Process shell({POSMEL_SHELL_EXE}, options());
    ASSERT_TRUE(find_window(title, 30s)) << shell.err();
    int status = -1;
    // `comm=` prints only the command name with no header, so the output must be exactly the
    // program name and a newline.
    const auto shown = run({"/bin/ps", "-o", "comm=", "-p", std::to_string(shell.pid())}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(shown, "posmel-assets\n");
    // Other copies may run beside this one; this one must be among those found.
    const auto found = "\n" + run({"/usr/bin/pgrep", "-x", "posmel-assets"});
    EXPECT_NE(found.find("\n" + std::to_string(shell.pid()) + "\n"), std::string::npos) << found;
}

TEST_F(ShellTest, QuittingEndsTheProcessWithTheLoopStatus) {
    Process shell({POSMEL_SHELL_EXE}, options());
    const auto window = find_window(title, generous);
    ASSERT_TRUE(window);
    // Real key events (XTEST) to the focused window: toolkits ignore synthetic ones.
    run({"/usr/bin/xdotool", "windowfocus", "--sync", window->id});
    run({"/usr/bin/xdotool", "key", "ctrl+q"});
    const auto status = shell.wait(generous);
    ASSERT_TRUE(status) << "the shell is still running after Quit";
    // Quit must end the process with status 0.
    EXPECT_EQ(*status, 0);
}

// The probe loads the fallback page twice and prints one JSON line per load; each must carry a
// 32-hex-digit style nonce that matches its policy, no leftover placeholder, and a blocked style
// element, and the two nonces must differ.
TEST(FallbackPage, ArrivesWithThePolicyAndAFreshNonceEachLoad) {
    TempFolder home;
    Process::Options o;
    o.env = {{"HOME", home.path()}};
    Process probe({POSMEL_PAGE_PROBE}, o);
    ASSERT_TRUE(probe.wait(60s)) << probe.err();
    std::vector<nlohmann::json> loads;
    for (const auto& line : split_lines(probe.out())) loads.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(loads.size(), 2u) << probe.out() << probe.err();

    std::vector<std::string> nonces;
    for (const auto& load : loads) {
        const std::string html = load["html"];
        const std::string csp = load["csp"];
        EXPECT_EQ(load["uri"], "app://localhost/not-running.html");
        EXPECT_TRUE(html.starts_with("<!doctype html>"));
        std::smatch m;
        // Exactly 32 lowercase hex digits are required.
        ASSERT_TRUE(std::regex_search(html, m, std::regex("<style nonce=\"([0-9a-f]{32})\">")));
        nonces.push_back(m[1]);
        EXPECT_EQ(csp, std::string(policy) + "; style-src 'self' 'nonce-" + nonces.back() + "'");
        EXPECT_EQ(html.find("__DESKTOP_STYLE_NONCE__"), std::string::npos);
        EXPECT_EQ(load["blocked"], "style-src-elem");
    }
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST(FallbackPage, UnknownPagesAreNotFound) {
    TempFolder home;
    Process::Options o;
    o.env = {{"HOME", home.path()}};
    // Naming another page makes the probe ask for /index.html, which must give a 404 with the path
    // in the body.
    Process probe({POSMEL_PAGE_PROBE, "index.html"}, o);
    ASSERT_TRUE(probe.wait(60s)) << probe.err();
    const auto lines = split_lines(probe.out());
    ASSERT_FALSE(lines.empty()) << probe.err();
    const auto load = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(load["status"], 404);
    EXPECT_EQ(load["html"], "not found: /index.html");
}

}  // namespace

namespace {

// The expected output fixes the order: ready, then one setup, both on the main thread, then one
// line for each plugin command probed, the tray line and the menu layout.
TEST(DesktopLayer, ReadyThenSetupOnceOnTheMainThreadWithTheCoreGroups) {
    Process probe({POSMEL_LIFECYCLE_PROBE}, {});
    const auto status = probe.wait(generous);
    ASSERT_TRUE(status) << probe.err();
    EXPECT_EQ(*status, 0) << probe.err();
    EXPECT_EQ(probe.out(),
              "on_app_ready main=1\n"
              "setup main=1\n"
              "command probe of plugin path is not supported by this desktop layer\n"
              "command probe of plugin event is not supported by this desktop layer\n"
              "command probe of plugin window is not supported by this desktop layer\n"
              "command probe of plugin webview is not supported by this desktop layer\n"
              "command probe of plugin app is not supported by this desktop layer\n"
              "command probe of plugin resources is not supported by this desktop layer\n"
              "command probe of plugin image is not supported by this desktop layer\n"
              "command probe of plugin menu is not supported by this desktop layer\n"
              "plugin tray not found\n"
              "Probe[About Probe|Hide Probe|Quit Probe]|File[Close Window]|"
              "Edit[Undo|Redo|Cut|Copy|Paste|Select All]|View[Toggle Full Screen]|"
              "Window[Minimize|Zoom]|Help[]\n");
}

TEST(DesktopLayer, TheAboutDialogShowsTheApplicationsIcon) {
    // `about` makes the probe print the logo the About dialog received.
    Process probe({POSMEL_LIFECYCLE_PROBE, "about"}, {});
    const auto status = probe.wait(30s);
    ASSERT_TRUE(status) << probe.err();
    EXPECT_EQ(*status, 0) << probe.err();
    // The probe's 2 x 2 window icon, byte for byte, rather than the toolkit's stand-in picture.
    EXPECT_TRUE(probe.out().ends_with("\nabout logo=2x2 ff0000ff00ff00ff0000ffff12345678\n"))
        << probe.out();
}

TEST(DesktopLayer, AnErrorFromTheSetupHookEndsTheProcess) {
    // `twice` makes the setup hook fail on a duplicate `main` window; the process must abort with
    // exactly that one message line.
    Process probe({POSMEL_LIFECYCLE_PROBE, "twice"}, {});
    const auto status = probe.wait(generous);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGABRT);
    EXPECT_EQ(probe.err(),
              "Failed to setup app: error encountered during setup hook: a window with the label "
              "`main` already exists\n");
}

}  // namespace
