// The default application menu: the application's own menu, File, Edit, View, Window, Help.
#include "app_state.hpp"
#include "guard.hpp"

namespace desktop::detail {
namespace {

// The label is copied into the menu item, so a temporary string is fine.
void add_item(GMenu* menu, const std::string& label, const char* action) {
    g_menu_append(menu, label.c_str(), action);
}

// The parent keeps the new menu alive; the returned pointer is borrowed from it.
GMenu* section(GMenu* parent) {
    // The section takes its own reference; `s` drops the reference from `g_menu_new` on return.
    // The null label makes the section unlabelled, which sets its items apart as a group.
    gtk::ObjectPtr<GMenu> s(g_menu_new());
    g_menu_append_section(parent, nullptr, G_MENU_MODEL(s.get()));
    return s.get();
}

GMenu* submenu(GMenu* bar, const std::string& label) {
    // As in `section`, the bar holds the only reference after return, so the pointer lives exactly
    // as long as `bar` does.
    gtk::ObjectPtr<GMenu> m(g_menu_new());
    g_menu_append_submenu(bar, label.c_str(), G_MENU_MODEL(m.get()));
    return m.get();
}

void about_cb(GSimpleAction*, GVariant*, gpointer data) {
    // The action runs from a GLib signal, so `guarded` keeps an exception from unwinding into C
    // and reports it instead.
    guarded("the About dialog", [&] {
        auto& state = *static_cast<AppState*>(data);
        // No window may be active, and the dialog then opens without a parent.
        GtkWindow* parent = gtk_application_get_active_window(state.application.get());
        const auto& info = state.context.package_info;
        const std::string version = info.version.to_string();
        // Without a logo the dialog shows the toolkit's missing-image sign; the application's
        // own icon is the one its windows carry.
        gtk::ObjectPtr<GdkPixbuf> logo;
        if (state.context.default_window_icon) logo = pixbuf_of(*state.context.default_window_icon);
        // Rights notice and authors stay out: the application declares neither.
        gtk_show_about_dialog(parent, "program-name", info.name.c_str(), "version", version.c_str(),
                              "title", ("About " + info.name).c_str(), "logo", logo.get(), nullptr);
    });
}

void hide_cb(GSimpleAction*, GVariant*, gpointer data) {
    auto& state = *static_cast<AppState*>(data);
    // Hiding minimises each of the application's windows in turn. The list belongs to the
    // application and is not freed here.
    for (GList* w = gtk_application_get_windows(state.application.get()); w != nullptr;
         w = w->next) {
        gtk_window_iconify(GTK_WINDOW(w->data));
    }
}

void quit_cb(GSimpleAction*, GVariant*, gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<AppState*>(data)->application.get()));
}

// One table drives both registration and dispatch, so action names and WebKit editing commands
// cannot drift apart.
struct EditCommand {
    const char* action;
    const char* command;
};
constexpr EditCommand edit_commands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// All six edit actions share this callback and tell themselves apart by action name; `view` is the
// web view bound when the window's actions were installed.
void edit_cb(GSimpleAction* action, GVariant*, gpointer view) {
    const char* name = g_action_get_name(G_ACTION(action));
    for (const auto& c : edit_commands) {
        if (g_strcmp0(c.action, name) == 0) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), c.command);
        }
    }
}

void close_cb(GSimpleAction*, GVariant*, gpointer window) {
    // This acts like the close button, so the usual close handling still runs.
    gtk_window_close(GTK_WINDOW(window));
}
void minimize_cb(GSimpleAction*, GVariant*, gpointer window) {
    gtk_window_iconify(GTK_WINDOW(window));
}

void zoom_cb(GSimpleAction*, GVariant*, gpointer window) {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
        gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
        gtk_window_maximize(GTK_WINDOW(window));
    }
}

// An unrealized window counts as not fullscreen, so the first activation makes it fullscreen.
void fullscreen_cb(GSimpleAction*, GVariant*, gpointer window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const bool full =
        gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (full) {
        gtk_window_unfullscreen(GTK_WINDOW(window));
    } else {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
}

void add_action(GActionMap* map, const char* name, GCallback cb, gpointer data) {
    // The action map takes its own reference to the action. `data` reaches the callback unchanged
    // and must outlive the action.
    gtk::ObjectPtr<GSimpleAction> action(g_simple_action_new(name, nullptr));
    g_signal_connect(action.get(), "activate", cb, data);
    g_action_map_add_action(map, G_ACTION(action.get()));
}

void set_accel(GtkApplication* app, const char* action, const char* accel) {
    // The toolkit expects a null-terminated list of accelerators.
    const char* accels[] = {accel, nullptr};
    gtk_application_set_accels_for_action(app, action, accels);
}

}  // namespace

void install_default_menu(AppState& state) {
    GtkApplication* app = state.application.get();
    const std::string& name = state.context.package_info.name;
    auto* bar = g_menu_new();
    // `state.menubar` takes the reference from `g_menu_new`; `gtk_application_set_menubar` later
    // adds its own.
    state.menubar.reset(bar);

    // Submenus appear in the order they are appended. Items naming "app." resolve to actions
    // registered below, and items naming "win." resolve to actions each window gets from
    // `install_window_actions`.
    GMenu* app_menu = submenu(bar, name);
    add_item(section(app_menu), "About " + name, "app.about");
    add_item(section(app_menu), "Hide " + name, "app.hide");
    add_item(section(app_menu), "Quit " + name, "app.quit");

    add_item(submenu(bar, "File"), "Close Window", "win.close");

    GMenu* edit = submenu(bar, "Edit");
    GMenu* history = section(edit);
    add_item(history, "Undo", "win.undo");
    add_item(history, "Redo", "win.redo");
    GMenu* clipboard = section(edit);
    add_item(clipboard, "Cut", "win.cut");
    add_item(clipboard, "Copy", "win.copy");
    add_item(clipboard, "Paste", "win.paste");
    add_item(clipboard, "Select All", "win.select-all");

    add_item(submenu(bar, "View"), "Toggle Full Screen", "win.fullscreen");

    GMenu* window = submenu(bar, "Window");
    add_item(window, "Minimize", "win.minimize");
    add_item(window, "Zoom", "win.zoom");

    // Help is added with no items.
    submenu(bar, "Help");

    add_action(G_ACTION_MAP(app), "about", G_CALLBACK(about_cb), &state);
    add_action(G_ACTION_MAP(app), "hide", G_CALLBACK(hide_cb), &state);
    add_action(G_ACTION_MAP(app), "quit", G_CALLBACK(quit_cb), &state);
    set_accel(app, "app.hide", "<Primary>h");
    set_accel(app, "app.quit", "<Primary>q");
    set_accel(app, "win.close", "<Primary>w");
    set_accel(app, "win.minimize", "<Primary>m");
    set_accel(app, "win.fullscreen", "F11");
    // Clipboard and history keys stay with the web view, which handles them in text fields.
    gtk_application_set_menubar(app, G_MENU_MODEL(bar));
}

// Runs once per window, binding the edit actions to that window's own view. A window without these
// actions leaves its "win." menu items and keys unresolved.
void install_window_actions(AppState&, GtkApplicationWindow* window, WebKitWebView* view) {
    auto* map = G_ACTION_MAP(window);
    for (const auto& c : edit_commands) add_action(map, c.action, G_CALLBACK(edit_cb), view);
    add_action(map, "close", G_CALLBACK(close_cb), window);
    add_action(map, "minimize", G_CALLBACK(minimize_cb), window);
    add_action(map, "zoom", G_CALLBACK(zoom_cb), window);
    add_action(map, "fullscreen", G_CALLBACK(fullscreen_cb), window);
}

}  // namespace desktop::detail
