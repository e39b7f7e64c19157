/*
 * Tests the event commands that add_event_commands installs into a CommandGroup over an EventBus.
 * Pages call listen, unlisten, emit and emit_to as commands, and the CallSite's labels identify
 * the calling page. Every delivery goes through the callback passed in, which the fixture records
 * as "<page>:<handler id>" together with the message it carried. Listeners are keyed by page,
 * event and handler.
 */
#include "events.hpp"

#include <gtest/gtest.h>

namespace {

using desktop::acl::CallSite;
using nlohmann::json;

// The event group as pages reach it, with every delivery recorded as "<page>:<handler>".
class EventCommands : public ::testing::Test {
  protected:
    EventCommands() {
        // Each delivery is recorded in order, so the tests can check both who received an event
        // and the sequence.
        desktop::add_event_commands(group, bus, [this](const desktop::EventDelivery& d) {
            delivered.push_back(d.page + ":" + d.message["id"].dump());
            messages.push_back(d.message);
        });
    }

    // Uses the page name as both window and webview label, and leaves the URL empty.
    desktop::CommandResult call(const std::string& page, std::string_view command, json args) {
        const CallSite site{.local = true, .url = "", .window_label = page, .webview_label = page};
        return group.invoke(desktop::Invocation{command, args, site});
    }

    // Returns the deliveries recorded so far and clears them, so each check sees only what the
    // last emit caused.
    std::vector<std::string> take() { return std::exchange(delivered, {}); }

    desktop::CommandGroup group{"event"};
    desktop::EventBus bus;
    std::vector<std::string> delivered;
    std::vector<json> messages;
};

TEST_F(EventCommands, EmitReachesEveryListenerOfTheEventOnly) {
    // listen answers with the handler id it registered.
    ASSERT_EQ(*call("main", "listen", {{"event", "saved"}, {"handler", 1}}), 1);
    ASSERT_TRUE(call("main", "listen", {{"event", "other"}, {"handler", 2}}));
    // A listener with a target still receives a plain emit; only emit_to uses the target.
    ASSERT_TRUE(call("side", "listen", {{"event", "saved"}, {"handler", 1}, {"target", "x"}}));
    // emit answers null. The message below carries the event name, the handler id and the payload.
    ASSERT_EQ(*call("side", "emit", {{"event", "saved"}, {"payload", {{"n", 3}}}}), nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"main:1", "side:1"}));
    EXPECT_EQ(messages[0], (json{{"event", "saved"}, {"id", 1}, {"payload", {{"n", 3}}}}));
}

TEST_F(EventCommands, EmitToReachesThePagesOfTheLabelAndListenersForIt) {
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", 1}}));
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", 2}, {"target", "side"}}));
    ASSERT_TRUE(call("side", "listen", {{"event", "e"}, {"handler", 3}}));
    ASSERT_TRUE(call("side", "listen", {{"event", "e"}, {"handler", 4}, {"target", "main"}}));

    // For target "main" the event reaches main's handler 1, which has no target, and side's
    // handler 4, whose target is main. It skips main:2, whose target is side, and side:3, whose
    // page is not main.
    ASSERT_TRUE(call("main", "emit_to", {{"target", "main"}, {"event", "e"}}));
    EXPECT_EQ(take(), (std::vector<std::string>{"main:1", "side:4"}));
    ASSERT_TRUE(call("main", "emit_to", {{"target", "side"}, {"event", "e"}}));
    EXPECT_EQ(take(), (std::vector<std::string>{"main:2", "side:3"}));
    ASSERT_TRUE(call("main", "emit_to", {{"target", "nobody"}, {"event", "e"}}));
    EXPECT_TRUE(take().empty());
    // front() holds the first emit_to delivery, sent without a payload.
    EXPECT_EQ(messages.front()["payload"], nullptr) << "no payload arrives as null";
}

TEST_F(EventCommands, UnlistenAndLeavingPagesStopDelivery) {
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", 1}}));
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", 1}}));  // replaces, no double
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", 2}}));
    ASSERT_TRUE(call("side", "listen", {{"event", "e"}, {"handler", 1}}));
    ASSERT_TRUE(call("main", "emit", {{"event", "e"}}));
    EXPECT_EQ(take(), (std::vector<std::string>{"main:1", "main:2", "side:1"}));

    // A page can only take back its own handlers.
    ASSERT_TRUE(call("side", "unlisten", {{"event", "e"}, {"handler", 2}}));
    ASSERT_TRUE(call("main", "unlisten", {{"event", "e"}, {"handler", 1}}));
    ASSERT_TRUE(call("main", "emit", {{"event", "e"}}));
    EXPECT_EQ(take(), (std::vector<std::string>{"main:2", "side:1"}));

    // Dropping main's listeners leaves side's handler as the only recipient.
    bus.forget_page("main");
    ASSERT_TRUE(call("side", "emit", {{"event", "e"}}));
    EXPECT_EQ(take(), (std::vector<std::string>{"side:1"}));
}

TEST_F(EventCommands, MalformedArgumentsAreRefusedWithTheirName) {
    // Each case lacks or mistypes an argument: a missing or empty event, a negative or string
    // handler, a numeric target, unlisten without a handler, emit with an array for arguments, and
    // emit_to without a target.
    const std::pair<std::string_view, json> cases[] = {
        {"listen", {{"handler", 1}}},
        {"listen", {{"event", ""}, {"handler", 1}}},
        {"listen", {{"event", "e"}, {"handler", -1}}},
        {"listen", {{"event", "e"}, {"handler", "1"}}},
        {"listen", {{"event", "e"}, {"handler", 1}, {"target", 5}}},
        {"unlisten", {{"event", "e"}}},
        {"emit", json::array()},
        {"emit_to", {{"event", "e"}}},
    };
    for (const auto& [command, args] : cases) {
        const auto result = call("main", command, args);
        ASSERT_FALSE(result) << command << " " << args;
        EXPECT_TRUE(result.error().starts_with("invalid args `")) << result.error();
    }
    // The error names the argument, the command and the expected type.
    EXPECT_EQ(call("main", "listen", {{"event", "e"}, {"handler", 1}, {"target", 5}}).error(),
              "invalid args `target` for command `listen`: expected a string");
    ASSERT_TRUE(call("main", "emit", {{"event", "e"}}));
    // The refused listen just above is the only one in this test, so emitting "e" reaches no
    // handler.
    EXPECT_TRUE(take().empty()) << "a refused listen registers nothing";
}

}  // namespace
