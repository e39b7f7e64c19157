// Serves the application's pages under the layer's own scheme, with the application's
// content-security policy and a fresh nonce per response.
#include <libsoup/soup.h>

#include "app_state.hpp"
#include "csp.hpp"
#include "guard.hpp"
#include "mime_type.hpp"
#include "random.hpp"

namespace desktop::detail {
namespace {

void respond(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body,
             const std::optional<std::string>& policy) {
    auto* owned = new std::string(std::move(body));
    const auto size = owned->size();
    gtk::BytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    gtk::ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    gtk::ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    // Nonces differ per response, so a stored copy would carry a stale one.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Every document of this scheme gets the bridge's local key, and a not-found answer echoes
    // the path it was asked for: it must stay text, never be taken for a page.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page(WebKitURISchemeRequest* request, const AppState& state) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string key = page_key(path != nullptr ? path : "");
    const auto& assets = state.context.assets;
    auto page = assets ? assets->find_page(key) : std::nullopt;
    if (!page) {
        respond(request, 404, "text/plain; charset=utf-8", "not found: " + key, std::nullopt);
        return;
    }
    const auto type = mime_type(key);
    if (!type.starts_with("text/html")) {
        respond(request, 200, type, std::move(*page), std::nullopt);
        return;
    }
    const auto& config = state.context.config;
    auto prepared = prepare_page(std::move(*page), config.csp, assets->page_csp_hashes(key),
                                 !config.disable_csp_modification, [] { return random_hex(16); });
    respond(request, 200, type, std::move(prepared.html), prepared.policy);
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
    const bool served = guarded("serving a page", false, [&] {
        serve_page(request, *static_cast<const AppState*>(data));
        return true;
    });
    if (!served) {
        gtk::ErrorPtr error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page could not be served"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

}  // namespace

void register_app_scheme(AppState& state) {
    webkit_web_context_register_uri_scheme(state.web_context.get(), app_scheme, app_scheme_cb,
                                           &state, nullptr);
    auto* security = webkit_web_context_get_security_manager(state.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
}

}  // namespace desktop::detail
