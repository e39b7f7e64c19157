// The page bridge: pages call the layer's commands through a script message with a reply.
// Every call is admitted against the application's access rules before any command sees it.
#include <nlohmann/json.hpp>

#include "app_state.hpp"

namespace desktop::detail {
namespace {

constexpr const char* handler_name = "__desktop_ipc";

std::string bridge_script(const std::string& key) {
    // The key lives in this closure only. Frames below the top one get no script and so cannot
    // present it, which keeps embedded third-party frames off the bridge.
    // Event handlers stay in this closure too: the layer names a handler by its number, and the
    // page's other scripts can neither read nor replace the table.
    return R"JS((function () {
  const key = ")JS" +
           key + R"JS(";
  const handler = window.webkit.messageHandlers.)JS" +
           handler_name + R"JS(;
  const invoke = (cmd, args) =>
    handler.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args, key });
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

struct BridgeData {
    AppState* state;
    WebKitWebView* view;
};

acl::CallSite call_site(const AppState& state, WebKitWebView* view) {
    acl::CallSite site;
    const char* uri = webkit_web_view_get_uri(view);
    site.url = uri != nullptr ? uri : "";
    // Local means the layer served the page itself; anything else, loopback included, is remote.
    site.local = site.url.starts_with(std::string(app_scheme) + ":");
    if (const auto* record = state.window_of(view)) {
        site.window_label = record->label;
        site.webview_label = record->label;
    }
    return site;
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<BridgeData*>(data);
    const gtk::CharPtr text(jsc_value_to_json(value, 0));
    const auto message =
        nlohmann::json::parse(text ? text.get() : "null", nullptr, /*allow_exceptions=*/false);
    const bool well_formed = message.is_object() && message.contains("cmd") &&
                             message["cmd"].is_string() && message.contains("key") &&
                             message["key"].is_string();
    if (!well_formed || message["key"].get_ref<const std::string&>() != bridge.state->bridge_key) {
        reply_error(reply, "invalid bridge key");
        return TRUE;
    }
    const auto& key = message["cmd"].get_ref<const std::string&>();
    const nlohmann::json args =
        message.contains("args") ? message["args"] : nlohmann::json::object();
    const auto site = call_site(*bridge.state, bridge.view);
    if (auto refusal = acl::refuse(bridge.state->context.access, key, site)) {
        reply_error(reply, *refusal);
        return TRUE;
    }
    auto result = bridge.state->commands.dispatch(key, args, site);
    if (!result) {
        reply_error(reply, result.error());
        return TRUE;
    }
    const std::string json = result->dump();
    gtk::ObjectPtr<JSCValue> answer(
        jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Handlers belong to the document that registered them; a new one starts with none.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& state = *static_cast<AppState*>(data);
    if (const auto* record = state.window_of(view)) state.events.forget_page(record->label);
}

}  // namespace

void deliver_event(AppState& state, const EventDelivery& delivery) {
    const auto found = state.windows.find(delivery.page);
    if (found == state.windows.end()) return;
    // ASCII-only JSON is a valid script literal whatever the payload holds.
    const std::string script = "window.__DESKTOP_EVENTS__.dispatch(" +
                               delivery.message.dump(-1, ' ', /*ensure_ascii=*/true) + ");";
    webkit_web_view_evaluate_javascript(found->second.webview, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void attach_bridge(AppState& state, WebKitWebView* view) {
    auto* manager = webkit_web_view_get_user_content_manager(view);
    const std::string source = bridge_script(state.bridge_key);
    auto* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(message_cb), new BridgeData{&state, view},
        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags{});
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), &state);
}

}  // namespace desktop::detail
