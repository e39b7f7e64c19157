// Opens the shell's fallback page in a window of the desktop layer, loads it twice and prints,
// for each load, the policy header it arrived with and the page as the web view received it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

#include "app_context.hpp"
#include "desktop/app.hpp"
#include "gtk/app_state.hpp"
#include "pages.hpp"

namespace {

// State the callbacks share across both loads: the web view to reload and how many loads have been
// reported so far.
struct Probe {
    WebKitWebView* view = nullptr;
    int loads = 0;
};

// The policy in force is read back from a violation report: an inline style without the
// nonce is inserted, and the report carries the policy that refused it, word for word.
constexpr const char* policy_check = R"JS(
return await new Promise((resolve) => {
  document.addEventListener("securitypolicyviolation",
                            (e) => resolve({ policy: e.originalPolicy, blocked: e.violatedDirective }),
                            { once: true });
  const style = document.createElement("style");
  style.textContent = "p { color: red }";
  document.head.appendChild(style);
  setTimeout(() => resolve({ policy: "", blocked: "" }), 3000);
});
)JS";

// One load's report line, allocated in data_ready_cb and owned by policy_ready_cb, which frees it
// when it returns.
struct Load {
    Probe* probe;
    nlohmann::json line;
};

// Adds the policy and the violated directive to the load's line and prints it. The second printed
// line ends the program; otherwise the reload starts the next round through load_changed_cb. A
// failed call yields no value, so both fields stay empty.
void policy_ready_cb(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Load> load(static_cast<Load*>(data));
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
    char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
    const auto report = nlohmann::json::parse(json != nullptr ? json : "{}", nullptr, false);
    g_free(json);
    if (value != nullptr) g_object_unref(value);
    load->line["csp"] = report.value("policy", "");
    load->line["blocked"] = report.value("blocked", "");
    std::cout << load->line.dump() << std::endl;
    if (++load->probe->loads == 2) std::exit(0);
    webkit_web_view_reload(load->probe->view);
}

// Runs once the main resource's bytes have arrived, and pairs them with the response's address and
// status code.
void data_ready_cb(GObject* resource, GAsyncResult* result, gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    gsize size = 0;
    guchar* bytes =
        webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &size, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(WEBKIT_WEB_RESOURCE(resource));
    auto* load = new Load{&probe,
                          {{"uri", webkit_uri_response_get_uri(response)},
                           {"status", webkit_uri_response_get_status_code(response)},
                           {"html", std::string(reinterpret_cast<char*>(bytes), size)}}};
    g_free(bytes);
    // A page that did not arrive with status 200 has no policy to probe. Its line is printed alone
    // and the program ends after that first load.
    if (webkit_uri_response_get_status_code(response) != 200) {
        std::cout << load->line.dump() << std::endl;
        std::exit(0);
    }
    webkit_web_view_call_async_javascript_function(probe.view, policy_check, -1, nullptr, nullptr,
                                                   nullptr, nullptr, policy_ready_cb, load);
}

// Only a finished load has a complete main resource to read, so every other load event is ignored.
void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_resource_get_data(webkit_web_view_get_main_resource(view), nullptr, data_ready_cb,
                                 data);
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument, the page opened is "not-running.html".
    const std::string page = argc > 1 ? argv[1] : "not-running.html";
    // Static, so the pointer handed to the signal stays valid after setup returns and the lambda
    // needs no capture of it.
    static Probe probe;
    auto builder = desktop::Builder::with_defaults();
    builder.setup([page](desktop::AppHandle& app) -> std::expected<void, desktop::Error> {
        auto window = desktop::WebviewWindowBuilder(app, "main", desktop::WebviewUrl::app(page))
                          .title("page probe")
                          .build();
        if (!window) return std::unexpected(window.error());
        // The view is looked up in the window table by its label, only after build has succeeded.
        probe.view = app.state().windows.at("main").webview();
        g_signal_connect(probe.view, "load-changed", G_CALLBACK(load_changed_cb), &probe);
        return {};
    });
    // The context is built from the shell's own configuration and embedded pages, so each printed
    // header is the one the shell itself serves.
    auto context = shell_config::build_app_context(std::make_unique<shell::EmbeddedPages>());
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::cerr << app.error().message << "\n";
        return 1;
    }
    std::move(*app).run();
}
