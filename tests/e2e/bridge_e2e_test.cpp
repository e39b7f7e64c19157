// The page bridge through a real web view: pages of the layer and a page from a local HTTP
// server call the core commands under the shell's own access rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace {

using namespace e2e;
using nlohmann::json;
using test::refusal;

// The identifier the layer reports for the app; the app folders expected below are named after it,
// such as HOME/.config/<identifier>.
constexpr const char* identifier = "jp.co.kestrane.posmel-assets";

// Every script starts with `call`, which answers {ok: value} or {error: message}.
constexpr const char* prelude = R"JS(
const call = async (cmd, args) => {
  try {
    return { ok: await window.__DESKTOP__.invoke(cmd, args) };
  } catch (e) {
    return { error: String(e && e.message !== undefined ? e.message : e) };
  }
};
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Events reach a page in the order they were sent: once this one is in, so is every event sent
// to the page before it.
const settle = async () => {
  let arrived;
  const done = new Promise((resolve) => (arrived = resolve));
  const id = await window.__DESKTOP_EVENTS__.listen("settled", () => arrived());
  await call("plugin:event|emit_to", { target: "main", event: "settled" });
  await done;
  await window.__DESKTOP_EVENTS__.unlisten("settled", id);
};
)JS";

// Envelope that `call` in the prelude yields when a command resolves, so a test can compare a
// whole answer with one value.
json ok(json value) {
    return {{"ok", std::move(value)}};
}
// Envelope that `call` yields when a command rejects; the message is compared character for
// character.
json error(std::string message) {
    return {{"error", std::move(message)}};
}
/// What `post` (below) gives for a message answered with this envelope.
json posted(json envelope) {
    // A message posted straight to the handler resolves with the layer's envelope itself, and
    // `post` wraps that once more in ok; a rejection by the handler shows as {rejected: message}
    // instead.
    return {{"ok", std::move(envelope)}};
}

// Each test gets a fresh temporary folder and its own environment map. A test may edit `env`
// before it runs scripts, because the map is handed to the app process on each run.
class Bridge : public ::testing::Test {
  protected:
    // Serves as HOME, as the app's working directory and as the folder the script files are
    // written to.
    TempFolder dir;
    // HOME points at the temporary folder, and the XDG, theme and proxy variables are removed, so
    // folder answers are predictable paths under it and nothing set in the caller's environment
    // reaches the app.
    EnvChanges env{{"HOME", dir.path()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_CACHE_HOME", std::nullopt},
                   {"GTK_THEME", std::nullopt},
                   {"http_proxy", std::nullopt},
                   {"no_proxy", std::nullopt}};

    /// Runs the scripts one per load of the page in a window with this label; one line each.
    std::vector<json> run_scripts(const std::string& label, const std::string& origin,
                                  const std::vector<std::string>& scripts,
                                  const std::string& program = POSMEL_BRIDGE_APP) {
        // The app takes the window label, then the kind of origin whose page it loads, then one
        // script path per load of that page, in order.
        std::vector<std::string> argv{program, label, origin};
        // Files are named script0.js, script1.js and so on. Each gets the prelude first, so
        // `call`, `wait` and `settle` exist in every script.
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const auto path = dir / ("script" + std::to_string(i) + ".js");
            write_file(path, std::string(prelude) + scripts[i]);
            argv.push_back(path);
        }
        // The working directory is the temporary folder, so relative paths the app resolves land
        // inside it.
        Process app(argv, {.env = env, .close_fds = {}, .cwd = dir.path()});
        // Bounds the whole run, all page loads included. A non-zero status prints the app's stderr
        // but still goes on to parse what it printed.
        const auto status = app.wait(90s);
        EXPECT_EQ(status, 0) << app.err();
        std::vector<json> lines;
        // Each stdout line must be JSON text; a line that is not makes json::parse throw, which
        // ends the test.
        for (const auto& line : split_lines(app.out())) lines.push_back(json::parse(line));
        // One line per script is expected; on a mismatch both streams are printed to show which
        // load went missing.
        EXPECT_EQ(lines.size(), scripts.size()) << app.out() << app.err();
        return lines;
    }

    // Runs a single script and yields its "result" member. An "error" member in the line counts as
    // a failure of the test.
    json run_script(const std::string& label, const std::string& origin,
                    const std::string& script) {
        auto lines = run_scripts(label, origin, {script});
        // No line came back; null lets the caller's expectations fail instead of indexing an empty
        // vector.
        if (lines.empty()) return nullptr;
        EXPECT_FALSE(lines[0].contains("error")) << lines[0];
        return lines[0]["result"];
    }
};

// Calls each command with no arguments and gathers the answers under the command keys.
std::string call_each(const std::vector<std::string>& keys) {
    // Each key is pasted into a JavaScript string literal as it stands, so keys given here must
    // hold no quote or backslash. For {"plugin:app|exit"} the script gains `out["plugin:app|exit"]
    // = await call("plugin:app|exit");`.
    std::string script = "const out = {};\n";
    for (const auto& key : keys) script += "out[\"" + key + "\"] = await call(\"" + key + "\");\n";
    // The page's address is returned too, so a test can check which page actually ran the calls.
    return script + "out.href = location.href;\nreturn out;\n";
}

TEST_F(Bridge, LocalPageInMainIsAnsweredByTheLayer) {
    const auto out = run_script("main", "app", R"JS(
return {
  probe: await window.__probe,
  title: await call("plugin:window|title"),
  name: await call("plugin:app|name"),
  version: await call("plugin:app|version"),
  identifier: await call("plugin:app|identifier"),
  framework: await call("plugin:app|framework_version"),
  bundle: await call("plugin:app|bundle_type"),
  multiple: await call("plugin:app|supports_multiple_windows"),
  windows: await call("plugin:window|get_all_windows"),
  webviews: await call("plugin:webview|get_all_webviews"),
  inner: await call("plugin:window|inner_size"),
  view: await call("plugin:webview|webview_size"),
  view_at: await call("plugin:webview|webview_position"),
  inner_at: await call("plugin:window|inner_position"),
  outer: await call("plugin:window|outer_size"),
  outer_at: await call("plugin:window|outer_position"),
  resizable: await call("plugin:window|is_resizable"),
  visible: await call("plugin:window|is_visible", { label: "main" }),
  scale: await call("plugin:window|scale_factor"),
  theme: await call("plugin:window|theme"),
  monitors: await call("plugin:window|available_monitors"),
  at_point: await call("plugin:window|monitor_from_point", { x: 1599, y: 999 }),
  off_screen: await call("plugin:window|monitor_from_point", { x: 1600, y: 0 }),
  activity: await call("plugin:window|activity_name"),
  unknown_window: await call("plugin:window|title", { label: "nowhere" }),
  config: await call("plugin:path|resolve_directory", { directory: 13 }),
  log: await call("plugin:path|resolve_directory", { directory: "app_log", path: "shell.log" }),
  resolved: await call("plugin:path|resolve", { paths: ["a", "../b"] }),
};
)JS");
    // The page's own script, loaded under the page's policy, reaches the bridge too.
    EXPECT_EQ(out["probe"], json({{"result", "bridge test"}}));
    EXPECT_EQ(out["title"], ok("bridge test"));
    EXPECT_EQ(out["name"], ok("POSMEL Assets"));
    EXPECT_EQ(out["version"], ok("1.0.0"));
    EXPECT_EQ(out["identifier"], ok(identifier));
    EXPECT_EQ(out["framework"], ok("1.0.0"));
    EXPECT_EQ(out["bundle"], ok(nullptr));
    EXPECT_EQ(out["multiple"], ok(true));
    EXPECT_EQ(out["windows"], ok({"main"}));
    EXPECT_EQ(out["webviews"], ok({{{"label", "main"}, {"windowLabel", "main"}}}));
    EXPECT_EQ(out["inner"], ok({{"width", 1100}, {"height", 720}}));
    // The web view fills the window's inner area, so its size is expected to equal the inner size.
    EXPECT_EQ(out["view"], out["inner"]);
    // With no window manager there is no frame: the window is the menu bar over the page.
    const int menubar = out["outer"]["ok"]["height"].get<int>() - 720;
    EXPECT_GE(menubar, 0);
    EXPECT_EQ(out["outer"]["ok"]["width"], 1100);
    EXPECT_EQ(out["view_at"], ok({{"x", 0}, {"y", menubar}}));
    const auto& outer_at = out["outer_at"]["ok"];
    EXPECT_EQ(out["inner_at"],
              ok({{"x", outer_at["x"]}, {"y", outer_at["y"].get<int>() + menubar}}));
    EXPECT_EQ(out["resizable"], ok(true));
    EXPECT_EQ(out["visible"], ok(true));
    EXPECT_EQ(out["scale"], ok(1));
    EXPECT_EQ(out["theme"], ok("light"));
    const json screen = {
        {"position", {{"x", 0}, {"y", 0}}},
        {"size", {{"width", 1600}, {"height", 1000}}},
    };
    // The expected screen is a single 1600 by 1000 monitor at the origin.
    ASSERT_EQ(out["monitors"]["ok"].size(), 1u) << out["monitors"];
    const auto& monitor = out["monitors"]["ok"][0];
    EXPECT_EQ(monitor["position"], screen["position"]);
    EXPECT_EQ(monitor["size"], screen["size"]);
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_TRUE(monitor.contains("workArea") && monitor.contains("name")) << monitor;
    // (1599, 999) is the last pixel inside that monitor, so it is found there; (1600, 0) is one
    // past its right edge and yields null.
    EXPECT_EQ(out["at_point"], ok(monitor));
    EXPECT_EQ(out["off_screen"], ok(nullptr));
    EXPECT_EQ(out["activity"], error("activity_name is not available on this platform"));
    EXPECT_EQ(out["unknown_window"], error("window not found: nowhere"));
    // With XDG_CONFIG_HOME removed, the config folder falls back to HOME/.config.
    EXPECT_EQ(out["config"], ok(dir.path() + "/.config/" + identifier));
    // The log folder is "logs" under the data folder, which falls back to HOME/.local/share, and
    // the given path is appended to it.
    EXPECT_EQ(out["log"], ok(dir.path() + "/.local/share/" + identifier + "/logs/shell.log"));
    // Relative paths are joined to the working directory and normalised: dir/a/../b becomes dir/b.
    EXPECT_EQ(out["resolved"], ok(dir.path() + "/b"));
}

TEST_F(Bridge, AppFoldersFollowTheXdgVariables) {
    // An absolute XDG_CONFIG_HOME is taken as it stands, so the config folder becomes
    // dir/cfg/<identifier>.
    env["XDG_CONFIG_HOME"] = dir / "cfg";
    env["XDG_DATA_HOME"] = "relative";  // not absolute, so not taken
    const auto out = run_script("main", "app", R"JS(
return [await call("plugin:path|resolve_directory", { directory: "app_config" }),
        await call("plugin:path|resolve_directory", { directory: "app_data" })];
)JS");
    EXPECT_EQ(out[0], ok(dir.path() + "/cfg/" + identifier));
    // The rejected XDG_DATA_HOME leaves app_data on the HOME fallback.
    EXPECT_EQ(out[1], ok(dir.path() + "/.local/share/" + identifier));
}

// Three kinds of failure are told apart: a call the access rules refuse, a granted call with no
// plugin group behind it, and a command that the layer does not support.
TEST_F(Bridge, CallsOutsideTheGrantedSetFailAsTheirKindOfFailure) {
    const auto out = run_script("main", "app",
                                call_each({
                                    "plugin:window|close",
                                    "plugin:app|exit",
                                    "plugin:app|framework-version",
                                    "plugin:tray|new",
                                    "plugin:image|new",
                                    "plugin:app|register_listener",
                                }));
    EXPECT_EQ(out["plugin:window|close"], error(refusal("plugin:window|close")));
    EXPECT_EQ(out["plugin:app|exit"], error(refusal("plugin:app|exit")));
    // Keys are matched exactly: the hyphenated spelling is refused even though framework_version
    // is answered.
    EXPECT_EQ(out["plugin:app|framework-version"], error(refusal("plugin:app|framework-version")));
    // Granted, so admitted; there is no tray group to carry it out.
    EXPECT_EQ(out["plugin:tray|new"], error("plugin tray not found"));
    // The plugin group exists, but its command does not.
    EXPECT_EQ(out["plugin:image|new"],
              error("command new of plugin image is not supported by this desktop layer"));
    EXPECT_EQ(out["plugin:app|register_listener"],
              error("command register_listener of plugin app is not supported by this desktop "
                    "layer"));
}

TEST_F(Bridge, RemotePageInMainMayCallNothing) {
    const std::vector<std::string> keys = {
        "plugin:window|title", "plugin:app|name", "plugin:path|resolve_directory",
        "plugin:event|emit",   "plugin:tray|new",
    };
    // The "http" origin loads the page from the local HTTP server on the loopback address, and it
    // is shown in the main window.
    const auto out = run_script("main", "http", call_each(keys));
    // This confirms the page really came from the server, so the refusals below are not the result
    // of a failed load.
    EXPECT_TRUE(out["href"].get<std::string>().starts_with("http://127.0.0.1:")) << out;
    // Every key is refused, tray|new among them, which the local page is admitted for.
    for (const auto& key : keys) EXPECT_EQ(out[key], error(refusal(key))) << key;
}

// One real window under another label; the capability's unit table goes through the labels.
TEST_F(Bridge, AnotherWindowLabelIsRefusedEvenForTheLayersOwnPage) {
    // The same local page under the label main2 is refused a call that is granted to main.
    const auto out = run_script("main2", "app", call_each({"plugin:window|title"}));
    EXPECT_EQ(out["plugin:window|title"], error(refusal("plugin:window|title")));
}

// The page's own key, as a page that bypasses `invoke` can learn it: from the bridge script's
// first call. `post` sends a message straight to the handler, as such a page would.
constexpr const char* own_key = R"JS(
const handler = window.webkit.messageHandlers.__desktop_ipc;
const postMessage = handler.postMessage;
let key;
handler.postMessage = function (message) { key = message.key; return postMessage.call(this, message); };
await call("plugin:app|name");
handler.postMessage = postMessage;
const post = async (message) => {
  try { return { ok: await postMessage.call(handler, message) }; }
  catch (e) { return { rejected: e.message }; }
};
)JS";

TEST_F(Bridge, MessagesWithoutTheBridgeKeyAreRefused) {
    // The own_key prelude supplies `key`, `postMessage`, `handler` and `post` to the script that
    // follows it.
    const auto out = run_script("main", "app", std::string(own_key) + R"JS(
const cmd = "plugin:window|title";
const over = "x".repeat(1048577);
return [
  await post({ cmd, args: "{}", key: "0".repeat(32) }),
  await post({ cmd, args: "{}", key: "" }),
  await post({ cmd, args: "{}" }),
  await post(cmd),
  await post({ cmd, args: "{}", key: key.slice(0, -1) }),
  await post({ cmd, args: "{}", key: key + key[0] }),
  // Nothing else about a message is looked at before its key: not its size, not its command.
  await post({ cmd, args: over }),
  await post({ cmd, args: over, key: key.slice(0, -1) }),
  await post({ cmd: "c".repeat(300), args: "{}", key: key.slice(0, -1) }),
  await post({ cmd: 42, args: "{}", key: key.slice(0, -1) }),
  await call(cmd),
];
)JS");
    // Every post but the last lacks an object, lacks a key or carries a wrong one, and each is
    // rejected outright rather than answered with an error envelope.
    ASSERT_EQ(out.size(), 11u) << out;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], json({{"rejected", "invalid bridge key"}})) << i;
    // The last call goes through `invoke`, showing that the wrong-key posts left the page's own
    // bridge working.
    EXPECT_EQ(out[10], ok("bridge test")) << "the page's own bridge still works";
}

// `padded` wraps the padding in {"pad":"…"}, which adds 10 characters. With the 15-character
// plugin:app|name, a target of 1048576 gives 1048551 x's and 1048561 characters of arguments, so
// the call is exactly 1048576 characters long.
TEST_F(Bridge, ACallIsBoundedInSizeCommandKeyAndNesting) {
    const auto out = run_script("main", "app", std::string(own_key) + R"JS(
const send = (cmd, args) => post({ key, cmd, args });
const name = "plugin:app|name";
// Arguments whose JSON text makes the call exactly `size` characters long.
const padded = (cmd, size) => JSON.stringify({ pad: "x".repeat(size - cmd.length - 10) });
const deep = (n) => "[".repeat(n) + "]".repeat(n);
const internal = "plugin:__internal|fetch_channel_data";
return {
  exact: await send(name, padded(name, 1048576)),
  over: await send(name, padded(name, 1048577)),
  longest_key: await send("c".repeat(256), "{}"),
  key_too_long: await send("c".repeat(257), "{}"),
  deepest: await send(name, deep(256)),
  too_deep: await send(name, deep(257)),
  // The internal command reads no arguments, so what they hold never matters.
  internal_deep: await send(internal, deep(100000)),
  internal_not_json: await send(internal, "{"),
  internal_not_text: await send(internal, { a: 1 }),
};
)JS");
    // A call exactly at the bound is answered; one more character and it is refused as too large.
    EXPECT_EQ(out["exact"], posted(ok("POSMEL Assets")));
    EXPECT_EQ(out["over"],
              posted(error("the call is too large: the command key and the JSON text of its "
                           "arguments may hold 1048576 characters at most")));
    // A 256-character key passes the length check and reaches the access rules, which refuse it.
    // At 257 the length check answers first.
    EXPECT_EQ(out["longest_key"], posted(error(refusal(std::string(256, 'c')))));
    EXPECT_EQ(out["key_too_long"],
              posted(error("the command key of a call is too long: it may hold 256 characters at "
                           "most")));
    // Arrays nested 256 deep are accepted; one more level is refused.
    EXPECT_EQ(out["deepest"], posted(ok("POSMEL Assets")));
    EXPECT_EQ(out["too_deep"],
              posted(error("the arguments of a call may nest 256 levels deep at most")));
    // With no channel data queued, each of these three calls gets the same answer, so neither the
    // depth nor the form of the arguments was checked first.
    for (const char* name : {"internal_deep", "internal_not_json", "internal_not_text"}) {
        EXPECT_EQ(out[name], posted(error("no channel data is pending"))) << name;
    }
}

// Standing belongs to the document that calls: a local page keeps it while the page it sends
// the window to is loading, a remote page never has it, not even on its way to a local page,
// and the local page it lands on has it from its first call.
TEST_F(Bridge, StandingFollowsTheDocumentAcrossNavigations) {
    // There are three loads. The local page starts a navigation to the remote page, whose answer
    // is held back a second, and calls while that navigation is pending. The remote page calls,
    // then sends the window to the local page. The landed page then checks that the remote page's
    // pagehide call left no listener behind.
    const auto lines = run_scripts("main", "app",
                                   {R"JS(
const started = new Promise((resolve) => (window.__loadStarted = resolve));
location.href = remote + "?delay_ms=1000";
await started;
return { leaving: true, during: await call("plugin:window|title") };
)JS",
                                    std::string(own_key) + R"JS(
const here = await call("plugin:window|title");
// Were a call of this page's to be admitted once the next page has committed, the listener it
// asks for would outlive it and answer in the next page.
const leak = () => postMessage.call(handler,
  { key, cmd: "plugin:event|listen", args: JSON.stringify({ event: "leak", handler: 1 }) });
addEventListener("pagehide", leak);
const started = new Promise((resolve) => (window.__loadStarted = resolve));
location.href = local;
await started;
return { leaving: true, here, during: await call("plugin:window|title"), href: location.href };
)JS",
                                    R"JS(
let heard = 0;
await window.__DESKTOP_EVENTS__.listen("leak", () => ++heard);
await call("plugin:event|emit", { event: "leak" });
await settle();
return { here: await call("plugin:window|title"), heard, href: location.href };
)JS"});
    ASSERT_EQ(lines.size(), 3u);
    // Every load has to report a result; a load that ended in an error line stops the test here.
    for (const auto& line : lines) ASSERT_TRUE(line.contains("result")) << line;
    // The local page keeps its standing while the next page is still loading.
    EXPECT_EQ(lines[0]["result"]["during"], ok("bridge test"));
    const auto& remote = lines[1]["result"];
    EXPECT_TRUE(remote["href"].get<std::string>().starts_with("http://127.0.0.1:")) << remote;
    EXPECT_EQ(remote["here"], error(refusal("plugin:window|title")));
    // The remote page is refused both at rest and while its own navigation to the local page is
    // pending.
    EXPECT_EQ(remote["during"], error(refusal("plugin:window|title")));
    const auto& landed = lines[2]["result"];
    EXPECT_EQ(landed["href"], "app://localhost/index.html");
    EXPECT_EQ(landed["here"], ok("bridge test"));
    // Only the landed page's own listener should count the emit. A listener left by the remote
    // page's pagehide call would raise the count to 2.
    EXPECT_EQ(landed["heard"], 1) << "a listener of the remote page's reached the local one";
}

TEST_F(Bridge, ALocalPageThatARemotePageSendsTheWindowToIsAnswered) {
    // The "redirect" origin starts on a remote page that sends the window on to the local page
    // with no script of its own doing so.
    const auto lines = run_scripts("main", "redirect",
                                   {R"JS(return { leaving: true, href: location.href };)JS",
                                    R"JS(
return { href: location.href, title: await call("plugin:window|title") };
)JS"});
    ASSERT_EQ(lines.size(), 2u);
    // The first load is the remote page, recognised by "/refresh?" in its address.
    EXPECT_TRUE(lines[0]["result"]["href"].get<std::string>().find("/refresh?") !=
                std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1]["result"]["href"], "app://localhost/index.html");
    // The local page the window lands on has standing from its first call.
    EXPECT_EQ(lines[1]["result"]["title"], ok("bridge test"));
}

TEST_F(Bridge, RefusalsNameTheKeyExactlyAsThePageSentIt) {
    // Page strings may hold NUL and lone surrogates; the answer goes back through JSON text,
    // which keeps them only as escapes, so the page compares for itself.
    const auto out = run_script("main", "app", R"JS(
const named = async (key) => {
  const answer = await call(key);
  return answer.error === "Command " + key + " not allowed by ACL" || JSON.stringify(answer);
};
return {
  nul: await named("plugin:window|title\u0000tail"),
  lone_high: await named("plugin:window|\ud800title"),
  lone_low: await named("\udc00plugin:window|title"),
  pair: await named("plugin:window|title\ud83d\ude00"),
  number: await call(42),
  nothing: await call(null),
  list: await call(["plugin:window|title"]),
};
)JS");
    // The page compares the refusal text itself and yields true on a match, or the answer's JSON
    // text otherwise, so a mismatch shows up in the failure message.
    for (const char* name : {"nul", "lone_high", "lone_low", "pair"}) {
        EXPECT_EQ(out[name], true) << name;
    }
    for (const char* name : {"number", "nothing", "list"}) {
        // A key that is not a string is answered with a type error, not with a refusal naming it.
        EXPECT_EQ(out[name], error("the command key of a call must be text")) << name;
    }
}

TEST_F(Bridge, AHugeCallIsRefusedUnreadAndTheNextCallIsAnswered) {
    // Through the bridge's own function, and posted straight to the handler with the key that
    // function would send, as a page that took it would. Thirty-two times the bound is as far
    // over it as any size; much more only makes the engine's copying slow on a loaded machine.
    const auto out = run_script("main", "app", std::string(own_key) + R"JS(
const huge = "x".repeat(32 * 1024 * 1024);
const through_invoke = await call("plugin:window|title", { huge });
const straight = await post({ key, cmd: "plugin:window|title", args: huge });
return { through_invoke, straight, next: await call("plugin:window|title") };
)JS");
    const std::string too_large =
        "the call is too large: the command key and the JSON text of its arguments may hold "
        "1048576 characters at most";
    // Through `invoke` the size error comes back as a rejection; posted straight, it comes back as
    // a resolved envelope. Both carry the same text.
    EXPECT_EQ(out["through_invoke"], error(too_large));
    EXPECT_EQ(out["straight"], posted(error(too_large)));
    // The call after the huge ones is answered normally.
    EXPECT_EQ(out["next"], ok("bridge test"));
}

TEST_F(Bridge, AnAnswerThatIsNotUtf8IsRefusedAndTheLayerGoesOn) {
    // HOME holds a byte that is not valid UTF-8, so any answer built from HOME carries it.
    env["HOME"] = dir.path() + "/\xff";
    // The three XDG folders point to a valid path, so only the home answer is built from HOME.
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        env[xdg] = dir / "xdg";
    }
    const auto lines = run_scripts("main", "app",
                                   {R"JS(
return [await call("plugin:path|resolve_directory", { directory: "home" }),
        await call("plugin:app|name")];
)JS",
                                    R"JS(return await call("plugin:app|name");)JS"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["result"][0],
              error("the answer of plugin:path|resolve_directory holds text that is not valid "
                    "UTF-8 and cannot be sent to the page"));
    // The bad answer is refused, and the very next call in the same document is still answered.
    EXPECT_EQ(lines[0]["result"][1], ok("POSMEL Assets"));
    // A second load of the page is answered as well, so the refusal left the layer running.
    EXPECT_EQ(lines[1]["result"], ok("POSMEL Assets")) << "the layer still answers after a reload";
}

TEST_F(Bridge, EventsReachListenersUntilTheirPageGoes) {
    const auto lines = run_scripts("main", "app",
                                   {R"JS(
const events = window.__DESKTOP_EVENTS__;
const got = [];
const a = await events.listen("ping", (e) => got.push(["a", e.event, e.payload]));
const b = await events.listen("ping", (e) => got.push(["b", e.event, e.payload]), "other");
await events.listen("pong", (e) => got.push(["c", e.event, e.payload]));
const text = "日本\u2028</script>";
await call("plugin:event|emit", { event: "ping", payload: { text } });
await call("plugin:event|emit_to", { target: "main", event: "ping", payload: 2 });
await call("plugin:event|emit_to", { target: "other", event: "ping", payload: 3 });
await events.unlisten("ping", a);
await call("plugin:event|emit", { event: "ping", payload: 4 });
const refused = await call("plugin:event|listen", { event: "", handler: 9 });
await settle();
return { got, refused };
)JS",
                                    R"JS(
const events = window.__DESKTOP_EVENTS__;
const got = [];
// Handler numbers start again at 1 in a new document, and the old document left "ping" on 2
// and "pong" on 3: were those still in the layer, events would reach the wrong handlers here.
await events.listen("pong", (e) => got.push(["1", e.payload]));
await events.listen("pong", (e) => got.push(["2", e.payload]));
await events.listen("ping", (e) => got.push(["3", e.payload]));
await call("plugin:event|emit", { event: "ping", payload: 5 });
await call("plugin:event|emit", { event: "pong", payload: 6 });
await settle();
return got;
)JS"});
    ASSERT_EQ(lines.size(), 2u);
    // The global emit reaches a and b. emit_to main reaches only a, because b listens for the
    // target "other". emit_to other reaches only b. After a is removed, only b hears 4. "pong" is
    // never emitted, so c never fires. The payload text, with its U+2028 and </script>, comes
    // through unchanged.
    const json got = lines[0]["result"]["got"];
    const json expected = json::parse(R"([
        ["a", "ping", {"text": "日本\u2028</script>"}],
        ["b", "ping", {"text": "日本\u2028</script>"}],
        ["a", "ping", 2],
        ["b", "ping", 3],
        ["b", "ping", 4]
    ])");
    EXPECT_EQ(got, expected);
    // An empty event name is refused when the listener is registered.
    EXPECT_EQ(lines[0]["result"]["refused"],
              error("invalid args `event` for command `listen`: expected a non-empty event name"));
    // After the reload the new document starts with no handlers in the layer.
    EXPECT_EQ(lines[1]["result"], json::parse(R"([["3", 5], ["1", 6], ["2", 6]])"));
}

TEST_F(Bridge, DevtoolsToggleOpensAndClosesTheInspector) {
    // The inspector docks in the window and takes part of the page's height while it is open.
    const auto out = run_script("main", "app", R"JS(
const heights = [window.innerHeight];
const until = async (done) => {
  for (let i = 0; i < 600 && !done(); ++i) await wait(50);
  heights.push(window.innerHeight);
};
const first = await call("plugin:webview|internal_toggle_devtools");
await until(() => window.innerHeight < heights[0]);
const second = await call("plugin:webview|internal_toggle_devtools");
await until(() => window.innerHeight === heights[0]);
return { first, second, heights };
)JS");
    EXPECT_EQ(out["first"], ok(nullptr));
    EXPECT_EQ(out["second"], ok(nullptr));
    // Three heights are recorded: before the inspector opens, once it has opened, and once it has
    // closed. Each `until` waits up to 600 polls of 50 ms.
    ASSERT_EQ(out["heights"].size(), 3u);
    EXPECT_EQ(out["heights"][0], 720);
    EXPECT_LT(out["heights"][1], 720);
    EXPECT_EQ(out["heights"][2], 720);
}

TEST_F(Bridge, InsideAnApplicationBundleTheBundleTypeIsApp) {
    // A copy of the app placed in a Contents/MacOS folder inside a folder ending in .app is run
    // from there.
    const std::string macos = dir / "Bridge Test.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(POSMEL_BRIDGE_APP, macos + "/bridge_app");
    const auto lines = run_scripts("main", "app", {R"JS(
return [await call("plugin:app|bundle_type"),
        await call("plugin:path|resolve_directory", { directory: "resource" })];
)JS"},
                                   macos + "/bridge_app");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"][0], ok("app"));
    // Inside a bundle, the resource folder is the folder of the running copy.
    EXPECT_EQ(lines[0]["result"][1], ok(macos));
}

}  // namespace
