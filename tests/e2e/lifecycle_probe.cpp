// A program of the desktop layer that reports its life cycle on standard output: when the page
// table hears that the application is ready, when the setup hook runs, on which thread, and
// which command groups are registered. With "twice" its hook opens two windows of one label; with
// "about" it opens the default menu's About dialog and reports the picture the dialog shows.
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>

#include "desktop/app.hpp"
#include "gtk/app_state.hpp"

namespace {

bool on_main_thread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// The menu as a user reads it: "Title[item|item|...]" per menu, sections flattened.
void print_items(GMenuModel* model, std::string& out) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        gchar* label = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            print_items(section, out);
            g_object_unref(section);
        }
        if (label != nullptr) {
            if (!out.empty() && out.back() != '[') out += "|";
            out += label;
            g_free(label);
        }
        if (GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
            out += "[";
            print_items(sub, out);
            out += "]";
            g_object_unref(sub);
        }
    }
}

// Four distinct pixels, so a dialog that showed anything else would not match.
constexpr std::array<std::uint8_t, 16> icon_rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff,
                                                    0x00, 0x00, 0xff, 0xff, 0x12, 0x34, 0x56, 0x78};

// "about logo=<width>x<height> <bytes in hex>" for the pixbuf, or the icon name shown instead.
gboolean report_about_cb(gpointer app) {
    GList* toplevels = gtk_window_list_toplevels();
    std::string line = "about: no dialog";
    for (GList* w = toplevels; w != nullptr; w = w->next) {
        if (!GTK_IS_ABOUT_DIALOG(w->data)) continue;
        GtkAboutDialog* about = GTK_ABOUT_DIALOG(w->data);
        GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
        if (logo == nullptr) {
            const char* name = gtk_about_dialog_get_logo_icon_name(about);
            line = std::string("about icon-name=") + (name != nullptr ? name : "(none)");
            break;
        }
        char head[64];
        std::snprintf(head, sizeof head, "about logo=%dx%d ", gdk_pixbuf_get_width(logo),
                      gdk_pixbuf_get_height(logo));
        line = head;
        const guint8* pixels = gdk_pixbuf_read_pixels(logo);
        for (int y = 0; y < gdk_pixbuf_get_height(logo); ++y) {
            const guint8* row = pixels + y * gdk_pixbuf_get_rowstride(logo);
            for (int x = 0; x < gdk_pixbuf_get_width(logo) * 4; ++x) {
                std::snprintf(head, sizeof head, "%02x", row[x]);
                line += head;
            }
        }
        break;
    }
    g_list_free(toplevels);
    std::cout << line << std::endl;
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
}

struct ReportingPages final : desktop::Assets {
    void on_app_ready(desktop::AppHandle&) const override {
        std::cout << "on_app_ready main=" << on_main_thread() << std::endl;
    }
    std::optional<std::string> find_page(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
        const override {
        return {};
    }
    std::vector<desktop::CspHash> page_csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    const bool twice = argc > 1 && std::string_view(argv[1]) == "twice";
    const bool about = argc > 1 && std::string_view(argv[1]) == "about";
    auto builder = desktop::Builder::with_defaults();
    builder.setup([twice, about](desktop::AppHandle& app) -> std::expected<void, desktop::Error> {
        std::cout << "setup main=" << on_main_thread() << std::endl;
        // Which groups exist shows in how a call to each is answered once admitted.
        const desktop::acl::CallSite site;
        for (const char* group :
             {"path", "event", "window", "webview", "app", "resources", "image", "menu", "tray"}) {
            const auto key = desktop::acl::command_key(group, "probe");
            std::cout << app.state().commands.dispatch(key, {}, site).error() << "\n";
        }
        std::string menu;
        print_items(gtk_application_get_menubar(app.state().application.get()), menu);
        std::cout << menu << std::endl;
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            auto w = desktop::WebviewWindowBuilder(app, "main", desktop::WebviewUrl::app("x.html"))
                         .title("lifecycle probe")
                         .build();
            if (!w) return std::unexpected(w.error());
        }
        if (about) {
            GApplication* application = G_APPLICATION(app.state().application.get());
            g_action_group_activate_action(G_ACTION_GROUP(application), "about", nullptr);
            g_idle_add(report_about_cb, application);
            return {};
        }
        // Leave through the loop, as a user's Quit would.
        g_idle_add(
            [](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_REMOVE;
            },
            app.state().application.get());
        return {};
    });
    desktop::Context context;
    context.assets = std::make_unique<ReportingPages>();
    context.package_info.name = "Probe";
    context.package_info.version = desktop::Version{2, 1, 0, "", ""};
    context.default_window_icon = desktop::Image{icon_rgba, 2, 2};
    auto app = std::move(builder).build(std::move(context));
    if (!app) return 1;
    std::move(*app).run();
}
