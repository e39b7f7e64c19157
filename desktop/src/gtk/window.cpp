/*
 * Builds GTK application windows that each host a WebKit web view and are registered under a
 * unique label in the shared application state. The builder only gathers attributes; build()
 * checks them, creates the window and view, records the pair in state.windows and connects the
 * window's destroy signal so the entry and the page's event state are dropped on close. The page
 * load starts before the widgets are laid out. A menubar is packed above the view only when the
 * shell does not show it, and its height is added to the default size. pixbuf_of turns RGBA pixels
 * into the window icon.
 */
#include <cmath>

#include "app_state.hpp"
#include "guard.hpp"

namespace desktop {

gtk::ObjectPtr<GdkPixbuf> detail::pixbuf_of(const Image& image) {
    // An empty image or a buffer that is not exactly width x height x 4 bytes gives null; a 16x16
    // icon needs exactly 1024 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return nullptr;
    }
    // g_bytes_new_static wraps the pixels without copying them. Rows are packed, so the rowstride
    // is width * 4, with alpha and 8 bits per channel.
    gtk::BytesPtr bytes(g_bytes_new_static(image.rgba.data(), image.rgba.size()));
    return gtk::ObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

namespace {

int logical(double units) {
    // Rounds to the nearest pixel with halves away from zero, so 799.5 becomes 800.
    return static_cast<int>(std::lround(units));
}

// Owned by the destroy signal connection and freed by free_destroy_data. It keeps its own copy of
// the label, so the builder may be gone when the window closes.
struct DestroyData {
    detail::AppState* state;
    std::string label;
};

void window_destroyed_cb(GtkWidget*, gpointer data) {
    detail::guarded("closing a window", [&] {
        auto* d = static_cast<DestroyData*>(data);
        // Drops the window's entry and the page's event state under the same label, so a later
        // build() may reuse that label.
        d->state->windows.erase(d->label);
        d->state->events.forget_page(d->label);
    });
}

void free_destroy_data(gpointer data, GClosure*) {
    delete static_cast<DestroyData*>(data);
}

bool shell_shows_menubar() {
    gboolean shows = FALSE;
    // True when the desktop shell displays the application menu itself, in which case no menubar
    // is packed into the window.
    g_object_get(gtk_settings_get_default(), "gtk-shell-shows-menubar", &shows, nullptr);
    return shows != FALSE;
}

}  // namespace

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label, WebviewUrl url)
    : app_(app), attrs_{std::move(label), std::move(url), {}, 800, 600, std::nullopt, true} {}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
    attrs_.title = std::move(title);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
    attrs_.width = width;
    attrs_.height = height;
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double width, double height) {
    attrs_.min_size = std::pair{width, height};
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::resizable(bool resizable) {
    attrs_.resizable = resizable;
    return *this;
}

std::expected<Window, Error> WebviewWindowBuilder::build() {
    auto& state = app_.state();
    if (state.windows.contains(attrs_.label)) {
        return std::unexpected(
            Error{"a window with the label `" + attrs_.label + "` already exists"});
    }
    // Written as a negated conjunction so that a NaN width or height is also rejected.
    if (!(attrs_.width > 0 && attrs_.height > 0)) {
        return std::unexpected(Error{"the inner size of a window must be positive"});
    }

    auto* window = GTK_APPLICATION_WINDOW(gtk_application_window_new(state.application.get()));
    // The menubar is never shown by GTK itself; when needed it is packed into the box below.
    gtk_application_window_set_show_menubar(window, FALSE);
    gtk_window_set_title(GTK_WINDOW(window), attrs_.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), attrs_.resizable);
    if (state.context.default_window_icon) {
        if (auto icon = detail::pixbuf_of(*state.context.default_window_icon)) {
            gtk_window_set_icon(GTK_WINDOW(window), icon.get());
        }
    }

    // Each view has a content manager of its own, so a page's call names the view it came from.
    gtk::ObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context.get(),
                                     "user-content-manager", manager.get(), nullptr));

    detail::install_window_actions(state, window, view);
    // The duplicate check above ensures this emplace always inserts.
    state.windows.try_emplace(attrs_.label, attrs_.label, GTK_WINDOW(window), view);
    g_signal_connect_data(window, "destroy", G_CALLBACK(window_destroyed_cb),
                          new DestroyData{&state, attrs_.label}, free_destroy_data,
                          GConnectFlags{});

    // The load goes first: the web and network processes start while the window is laid out.
    const std::string uri = attrs_.url.is_external()
                                ? attrs_.url.text()
                                : std::string(app_origin) + page_key(attrs_.url.text());
    detail::attach_bridge(state, view);
    webkit_web_view_load_uri(view, uri.c_str());

    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    int menubar_height = 0;
    if (state.menubar && !shell_shows_menubar()) {
        // The menu sits in the window here; the size asked for is the web view's alone.
        GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(state.menubar.get()));
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
        // The bar's natural height is added to the default size below, so a requested 600 with a
        // 30-pixel bar gives a 630-pixel window and leaves the view 600.
        gtk_widget_get_preferred_height(bar, nullptr, &menubar_height);
    }
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    if (attrs_.min_size) {
        // The minimum is set on the view rather than on the window, so the menubar is not counted
        // in it.
        gtk_widget_set_size_request(GTK_WIDGET(view), logical(attrs_.min_size->first),
                                    logical(attrs_.min_size->second));
    }
    if (!attrs_.resizable) {
        // A window that cannot be resized has its view fixed at the requested inner size.
        gtk_widget_set_size_request(GTK_WIDGET(view), logical(attrs_.width),
                                    logical(attrs_.height));
    }
    gtk_window_set_default_size(GTK_WINDOW(window), logical(attrs_.width),
                                logical(attrs_.height) + menubar_height);

    gtk_widget_show_all(GTK_WIDGET(window));
    return Window{};
}

}  // namespace desktop
