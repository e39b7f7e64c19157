// The page bridge: pages call the layer's commands through a script message with a reply.
// Every call is admitted against the application's access rules before any command sees it.
//
// Whether a call comes from one of the layer's own pages is decided from the document that sent
// it, never from the view's address: during a navigation or a redirect the view already names the
// next address while the old document's script still runs and posts. Two user scripts carry two
// keys. The local one is injected only into documents of the layer's own scheme, which the layer
// serves itself; every other document gets the remote one. A call has local standing only when it
// carries the local key and its view last committed a page of the layer's scheme. A page that
// navigates itself towards the layer's pages is still the document that received the remote key,
// so its calls stay remote for as long as it runs.
//
// Neither key is a secret from the document that holds it: a page can read its own key by
// replacing `postMessage` before its first call. A key only says which kind of document it was
// given to, which no document can change.
#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "guard.hpp"
#include "json_string.hpp"

namespace desktop::detail {
namespace {

using bridge::Answer;

constexpr const char* handler_name = "__desktop_ipc";

const char* const local_pages[] = {"app://*/*", nullptr};

std::string bridge_script(const std::string& key) {
    // The answer to a call with a valid key is {ok} or {error}; the error's text is built on
    // this side and may hold what the page sent, lone surrogates included, which a rejection
    // made on this side would not carry.
    // Event handlers stay in this closure: the layer names a handler by its number, and the
    // page's other scripts can neither read nor replace the table.
    return R"JS((function () {
  const key = ")JS" +
           key + R"JS(";
  const limit = )JS" +
           std::to_string(bridge::max_call_length) + R"JS(;
  const tooLarge = )JS" +
           encode_json_string(bridge::too_large_text()) + R"JS(;
  const handler = window.webkit.messageHandlers.)JS" +
           handler_name + R"JS(;
  const invoke = (cmd, args) =>
    new Promise((resolve) => {
      const text = args === undefined ? "{}" : JSON.stringify(args);
      // A call the layer would refuse for its size is not worth sending across.
      const size = (typeof cmd === "string" ? cmd.length : 0) +
                   (typeof text === "string" ? text.length : 0);
      if (size > limit) throw new Error(tooLarge);
      resolve(handler.postMessage({ key, cmd, args: text }));
    }).then((answer) => {
      if (answer.error !== undefined) throw new Error(answer.error);
      return answer.ok;
    });
  const callbacks = new Map();
  let next = 1;
  const events = Object.freeze({
    listen(event, callback, target) {
      const id = next++;
      callbacks.set(id, callback);
      const args = { event, handler: id };
      if (target !== undefined) args.target = target;
      return invoke("plugin:event|listen", args).then(
        () => id,
        (error) => { callbacks.delete(id); throw error; });
    },
    unlisten(event, id) {
      callbacks.delete(id);
      return invoke("plugin:event|unlisten", { event, handler: id });
    },
    dispatch(message) {
      const callback = callbacks.get(message.id);
      if (callback) callback({ event: message.event, id: message.id, payload: message.payload });
    },
  });
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__DESKTOP__", fixed(Object.freeze({ invoke })));
  Object.defineProperty(window, "__DESKTOP_EVENTS__", fixed(events));
})();)JS";
}

// Looks at a message without copying what it carries: the key when it has a key's length, the
// types and lengths of the command key and the arguments. A message is plain data by the time it
// gets here, so reading it runs no code of the page's, and every length is known without a walk.
const std::string& inspect_source() {
    static const std::string source = R"JS((function (m) {
  if (typeof m !== "object" || m === null) return "null";
  const text = (v) => typeof v === "string";
  return JSON.stringify({
    key: text(m.key) && m.key.length <= )JS" +
                                      std::to_string(bridge::max_key_length) + R"JS( ? m.key : null,
    commandIsText: text(m.cmd),
    commandLength: text(m.cmd) ? m.cmd.length : 0,
    argumentsGiven: m.args !== undefined,
    argumentsAreText: text(m.args),
    argumentsLength: text(m.args) ? m.args.length : 0,
  });
}))JS";
    return source;
}

struct BridgeData {
    AppState* state;
    WebKitWebView* view;
};

std::string json_of(JSCValue* value) {
    const gtk::CharPtr text(jsc_value_to_json(value, 0));
    return text ? text.get() : "null";
}

gtk::ObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
    return gtk::ObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
}

acl::CallSite call_site(const AppState& state, WebKitWebView* view, bridge::KeyKind key) {
    acl::CallSite site;
    if (const auto* record = state.window_of(view)) {
        // Remote grants are matched against the document the view last committed, never the one
        // it is loading; which document sent the call only its key tells.
        site.url = record->committed_uri;
        site.local = bridge::has_local_standing(key, record->committed_uri);
        site.window_label = record->label;
        site.webview_label = record->label;
    }
    return site;
}

std::optional<bridge::MessageShape> shape_of(JSCValue* message) {
    gtk::ObjectPtr<JSCValue> inspect(
        jsc_context_evaluate(jsc_value_get_context(message), inspect_source().c_str(), -1));
    gtk::ObjectPtr<JSCValue> summary_text(
        jsc_value_function_call(inspect.get(), JSC_TYPE_VALUE, message, G_TYPE_NONE));
    if (!summary_text || !jsc_value_is_string(summary_text.get())) return std::nullopt;
    const gtk::CharPtr raw(jsc_value_to_string(summary_text.get()));
    const auto summary =
        nlohmann::json::parse(raw ? raw.get() : "null", nullptr, /*allow_exceptions=*/false);
    if (!summary.is_object()) return bridge::MessageShape{};
    bridge::MessageShape shape;
    if (summary["key"].is_string()) shape.key = summary["key"].get<std::string>();
    shape.command_is_text = summary["commandIsText"].get<bool>();
    shape.command_length = summary["commandLength"].get<std::size_t>();
    shape.arguments_given = summary["argumentsGiven"].get<bool>();
    shape.arguments_are_text = summary["argumentsAreText"].get<bool>();
    shape.arguments_length = summary["argumentsLength"].get<std::size_t>();
    return shape;
}

Answer answer_call(const BridgeData& bridge, JSCValue* message) {
    const AppState& state = *bridge.state;
    const auto shape = shape_of(message);
    if (!shape) return bridge::reject("invalid message");
    const auto key = bridge::screen(*shape, state.local_key, state.remote_key);
    if (!key) return key.error();
    const auto command = decode_json_string(json_of(property(message, "cmd").get()));
    if (!command) return bridge::error("the command key of a call must be text");

    const auto site = call_site(state, bridge.view, *key);
    if (auto refusal = acl::refuse(state.context.access, *command, site)) {
        return bridge::error(*refusal);
    }

    nlohmann::json args = nlohmann::json::object();
    if (bridge::reads_arguments(*command) && shape->arguments_given) {
        if (!shape->arguments_are_text) {
            return bridge::error("the arguments of a call must be sent as JSON text");
        }
        const gtk::CharPtr text(jsc_value_to_string(property(message, "args").get()));
        auto parsed = bridge::parse_arguments(text ? text.get() : "");
        if (!parsed) return bridge::error(parsed.error());
        args = std::move(*parsed);
    }
    auto result = state.commands.dispatch(*command, args, site);
    if (!result) return bridge::error(result.error());
    try {
        return bridge::ok(result->dump());
    } catch (const nlohmann::json::type_error&) {
        // The answer holds bytes that are not UTF-8 (a folder named in another encoding, say):
        // it cannot reach the page as JavaScript text without being changed.
        return bridge::error("the answer of " + *command +
                             " holds text that is not valid UTF-8 and cannot be sent to the page");
    }
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const auto answer =
        guarded("the page bridge", bridge::reject("the call failed inside the layer"),
                [&] { return answer_call(*static_cast<BridgeData*>(data), value); });
    if (answer.rejected) {
        webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
        return TRUE;
    }
    gtk::ObjectPtr<JSCValue> reply_value(
        jsc_value_new_from_json(jsc_value_get_context(value), answer.text.c_str()));
    webkit_script_message_reply_return_value(reply, reply_value.get());
    return TRUE;
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    guarded("a page load", [&] {
        auto& state = *static_cast<AppState*>(data);
        auto* record = state.window_of(view);
        if (record == nullptr) return;
        const char* uri = webkit_web_view_get_uri(view);
        record->committed_uri = uri != nullptr ? uri : "";
        // Handlers belong to the document that registered them; a new one starts with none.
        state.events.forget_page(record->label);
    });
}

void add_script(WebKitUserContentManager* manager, const std::string& source,
                const char* const* allow, const char* const* block) {
    // Frames below the top one get no script and no key, which keeps embedded frames off the
    // bridge.
    gtk::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block));
    webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

void deliver_event(AppState& state, const EventDelivery& delivery) {
    guarded("an event delivery", [&] {
        const auto found = state.windows.find(delivery.page);
        if (found == state.windows.end()) return;
        // ASCII-only JSON is a valid script literal whatever the payload holds.
        const std::string script = "window.__DESKTOP_EVENTS__.dispatch(" +
                                   delivery.message.dump(-1, ' ', /*ensure_ascii=*/true,
                                                         nlohmann::json::error_handler_t::replace) +
                                   ");";
        webkit_web_view_evaluate_javascript(found->second.webview(), script.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void attach_bridge(AppState& state, WebKitWebView* view) {
    auto* manager = webkit_web_view_get_user_content_manager(view);
    add_script(manager, bridge_script(state.local_key), local_pages, nullptr);
    add_script(manager, bridge_script(state.remote_key), nullptr, local_pages);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(message_cb), new BridgeData{&state, view},
        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags{});
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), &state);
}

}  // namespace desktop::detail
