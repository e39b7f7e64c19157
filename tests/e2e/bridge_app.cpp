// A program of the desktop layer with the shell's context and access rules but a page table of
// its own. It opens one window and, after each load of a page, runs the next script of the
// command line in the page, prints the result as one JSON line and reloads; after the last
// script it exits.
//
//   bridge_app <window label> app|http|redirect <script file>...
//
// `app` loads the layer's own page /index.html (the local origin); `http` loads a page that this
// program serves on 127.0.0.1 (a remote origin); `redirect` loads a page of that server that
// sends itself on to the layer's page as it loads (the engine follows no server's redirect from
// http to the layer's scheme). Each script is the body of an async function, which sees the
// address of the served page as `remote` and of the layer's page as `local`. A line is
// {"result": ...} or {"error": "..."}. A script whose result holds `"leaving": true` has sent its
// page elsewhere itself: the next script runs once that load is done, with no reload between.
//
// When a load starts, the page still shown is told so through its `__loadStarted`, if it set
// one: a page that sends itself elsewhere learns when the layer has seen the load begin.
//
// Besides /ui/ the server answers /redirect?to=<address> with a redirect there and
// /refresh?to=<address> with a page that sends itself there a second after it loads; `delay_ms`
// holds either answer that long.
#include <libsoup/soup.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "desktop/app.hpp"
#include "gtk/app_state.hpp"
#include "test_support.hpp"

namespace {

constexpr const char* index_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<script src="/probe.js"></script></head>
<body><p>bridge test</p></body></html>
)";

// Runs as the page's own script, under the page's content-security policy.
constexpr const char* probe_script = R"(
window.__probe = window.__DESKTOP__.invoke("plugin:window|title").then(
  (value) => ({ result: value }),
  (error) => ({ error: String(error && error.message !== undefined ? error.message : error) }));
)";

class TestPages final : public desktop::Assets {
  public:
    void on_app_ready(desktop::AppHandle&) const override {}
    std::optional<std::string> find_page(std::string_view key) const override {
        if (key == "/index.html") return index_page;
        if (key == "/probe.js") return probe_script;
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
        const override {
        return {};
    }
    std::vector<desktop::CspHash> page_csp_hashes(std::string_view) const override { return {}; }
};

struct Run {
    WebKitWebView* view = nullptr;
    std::vector<std::string> scripts;
    std::size_t next = 0;
    std::string remote;  // the served page's address
};

constexpr const char* local_page = "app://localhost/index.html";

void script_done_cb(GObject* view, GAsyncResult* result, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    GError* raw_error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &raw_error);
    desktop::gtk::ErrorPtr error(raw_error);
    desktop::gtk::ObjectPtr<JSCValue> owned(value);
    nlohmann::json line;
    if (value != nullptr) {
        const desktop::gtk::CharPtr json(jsc_value_to_json(value, 0));
        line["result"] = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
    } else {
        line["error"] = error ? error->message : "no result";
    }
    std::cout << line.dump() << std::endl;
    if (run.next == run.scripts.size()) std::exit(0);
    const auto& result_value = line["result"];
    if (result_value.is_object() && result_value.value("leaving", false)) return;
    webkit_web_view_reload(run.view);
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        webkit_web_view_evaluate_javascript(view, "window.__loadStarted && window.__loadStarted()",
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (event != WEBKIT_LOAD_FINISHED || run.next >= run.scripts.size()) return;
    const std::string& body = run.scripts[run.next++];
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "remote", "s", run.remote.c_str());
    g_variant_dict_insert(&arguments, "local", "s", local_page);
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, script_done_cb, data);
}

gboolean unpause_cb(gpointer message) {
    soup_server_message_unpause(static_cast<SoupServerMessage*>(message));
    g_object_unref(message);
    return G_SOURCE_REMOVE;
}

const char* query_value(GHashTable* query, const char* name) {
    return query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
}

void served_cb(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
               gpointer) {
    const std::string_view served(path);
    const char* to = query_value(query, "to");
    if (const char* delay = query_value(query, "delay_ms")) {
        soup_server_message_pause(message);
        g_timeout_add(static_cast<guint>(std::stoul(delay)), unpause_cb, g_object_ref(message));
    }
    if (served == "/redirect") {
        soup_server_message_set_redirect(message, 302, to != nullptr ? to : local_page);
        return;
    }
    std::string page = "<!doctype html><html><head><title>remote</title>";
    if (served == "/refresh") {
        page += R"(<meta http-equiv="refresh" content="1;url=)" +
                std::string(to != nullptr ? to : local_page) + R"(">)";
    }
    page += "</head><body>remote</body></html>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
}

/// The server's root address, with its final slash.
std::string serve() {
    static SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, served_cb, nullptr, nullptr);
    GError* raw = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
        desktop::gtk::ErrorPtr error(raw);
        std::cerr << "cannot listen on 127.0.0.1: " << error->message << "\n";
        std::exit(2);
    }
    GSList* uris = soup_server_get_uris(server);
    const desktop::gtk::CharPtr text(g_uri_to_string(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return text.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bridge_app <label> app|http|redirect <script>...\n";
        return 2;
    }
    static Run run;
    const std::string label = argv[1];
    const std::string start = argv[2];
    for (int i = 3; i < argc; ++i) run.scripts.push_back(test::read_file(argv[i]));

    auto builder = desktop::Builder::with_defaults();
    builder.setup([&](desktop::AppHandle& app) -> std::expected<void, desktop::Error> {
        const std::string root = serve();
        run.remote = root + "ui/";
        auto url = desktop::WebviewUrl::app("index.html");
        if (start == "http") url = desktop::WebviewUrl::external(run.remote);
        if (start == "redirect") {
            url = desktop::WebviewUrl::external(root + "refresh?to=" + local_page);
        }
        auto window = desktop::WebviewWindowBuilder(app, label, std::move(url))
                          .title("bridge test")
                          .inner_size(1100, 720)
                          .build();
        if (!window) return std::unexpected(window.error());
        run.view = app.state().windows.at(label).webview();
        g_signal_connect(run.view, "load-changed", G_CALLBACK(load_changed_cb), &run);
        return {};
    });
    auto app =
        std::move(builder).build(shell_config::build_app_context(std::make_unique<TestPages>()));
    if (!app) {
        std::cerr << app.error().message << "\n";
        return 1;
    }
    std::move(*app).run();
}
