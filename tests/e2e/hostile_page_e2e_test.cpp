// The service's page as an adversary: it controls its own script, its navigations and its
// server's answers. It sends its window towards the layer's own pages and calls the bridge all the
// while; being on its way there must not lend it the standing of those pages. It floods the
// bridge; that must not keep its window from answering.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "sandbox.hpp"
#include "window_ping.hpp"

namespace {

using namespace e2e;
using nlohmann::json;
using test::refusal;

/// What the page sent back to its server, in the order it came.
std::vector<json> reports(const Sandbox& box) {
    return page_reports(box.path("requests.log"));
}

class HostilePage : public ::testing::TestWithParam<const char*> {};

TEST_P(HostilePage, IsRefusedEveryCallWhileItsWindowHeadsForTheLayersPages) {
    Sandbox box;
    const std::string config = box.path("config");
    box.env["AGENTD_CONFIG_DIR"] = config;
    box.env["FAKE_AGENTD_TOKEN"] = GetParam();
    box.env["FAKE_AGENTD_PAGE"] = HOSTILE_PAGE;
    box.env["FAKE_AGENTD_READY_FILE"] = box.path("ready");
    box.start(FAKE_AGENTD_EXE, {"--config-dir", config});
    ASSERT_TRUE(eventually([&] { return exists(box.path("ready")); }, 10s));

    Process& shell = box.start();
    // The page reports its count of answers as its document goes, which is once the load it
    // started has replaced it.
    std::optional<json> end;
    const bool ended = eventually(
        [&] {
            for (const auto& r : reports(box)) {
                if (r.contains("end")) end = r;
            }
            return end.has_value();
        },
        60s);
    ASSERT_TRUE(ended) << shell.err() << json(reports(box)).dump(1);

    EXPECT_GE((*end)["ms"].get<double>(), 1000) << "the page called while its load was pending";
    std::set<std::string> answered;
    for (const auto& [text, count] : (*end)["end"].items()) {
        const auto call = json::parse(text);
        const std::string key = call[0];
        EXPECT_EQ(call[1], json({{"error", refusal(key)}})) << count << " times";
        answered.insert(key);
    }
    // Each answer is reported the moment it first comes, in case the count never leaves.
    for (const auto& r : reports(box)) {
        if (!r.contains("first")) continue;
        const std::string key = r["first"][0];
        EXPECT_EQ(r["first"][1], json({{"error", refusal(key)}}));
    }
    EXPECT_EQ(answered, (std::set<std::string>{"plugin:app|identifier", "plugin:event|emit",
                                               "plugin:path|resolve_directory",
                                               "plugin:window|get_all_windows"}));
}

INSTANTIATE_TEST_SUITE_P(Navigations, HostilePage,
                         ::testing::Values("redirect-302", "redirect-307", "redirect-unknown-page",
                                           "redirect-other-host", "assign", "replace", "form-post",
                                           "meta-refresh"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// The page floods the bridge with the one command that every page may call, with arguments nested
// half a million levels deep: 50 calls of about 1 MiB every 500 ms. The window must go on
// answering its window manager all the while; a window that the flood kept busy answers seconds
// late or not at all.
TEST(FloodingPage, DoesNotKeepTheWindowFromAnswering) {
    Sandbox box;
    const std::string config = box.path("config");
    box.env["AGENTD_CONFIG_DIR"] = config;
    box.env["FAKE_AGENTD_TOKEN"] = "internal-deep";
    box.env["FAKE_AGENTD_PAGE"] = FLOOD_PAGE;
    box.env["FAKE_AGENTD_READY_FILE"] = box.path("ready");
    box.start(FAKE_AGENTD_EXE, {"--config-dir", config});
    ASSERT_TRUE(eventually([&] { return exists(box.path("ready")); }, 10s));

    Process& shell = box.start();
    const auto shown = box.await_window();
    ASSERT_TRUE(shown.window) << shell.err();
    const auto began = [&] {
        return std::ranges::any_of(reports(box), [](const json& r) { return r.contains("begin"); });
    };
    ASSERT_TRUE(eventually(began, generous)) << shell.err();

    const auto pings = ping_window(shown.window->id, 8s, 200ms, 10s);
    std::string waits;
    for (const auto wait : pings.waits) waits += std::to_string(wait.count()) + " ";
    EXPECT_EQ(pings.answered, pings.sent) << waits;
    EXPECT_LT(pings.longest, 5s) << "waits in ms: " << waits;

    // The flood went on all the while; how many of its calls were answered in that time is the
    // page's own affair, but each answer is the one the command gives every page.
    json last;
    for (const auto& r : reports(box)) {
        if (r.contains("sent")) last = r;
    }
    EXPECT_GT(last.value("sent", 0), 0) << last;
    for (const auto& [answer, count] : last["first"].items()) {
        EXPECT_EQ(json::parse(answer), json({{"ok", {{"error", "no channel data is pending"}}}}))
            << count << " times";
    }
}

}  // namespace
