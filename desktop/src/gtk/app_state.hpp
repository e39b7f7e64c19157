#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "commands.hpp"
#include "desktop/app.hpp"
#include "events.hpp"
#include "gobject.hpp"

namespace desktop::detail {

/// The layer's own scheme, under which it serves the application's pages (the local origin).
inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_origin = "app://localhost";

struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;       // owned by GTK as a toplevel
    WebKitWebView* webview = nullptr;  // owned by the window
};

struct AppState {
    Context context;
    SetupHook setup;
    std::string bridge_key;
    CommandRegistry commands;
    gtk::ObjectPtr<GtkApplication> application;
    gtk::ObjectPtr<WebKitWebContext> web_context;
    gtk::ObjectPtr<GMenu> menubar;
    std::map<std::string, WindowRecord, std::less<>> windows;
    EventBus events;
    bool ready = false;

    const WindowRecord* window_of(WebKitWebView* view) const {
        for (const auto& [label, record] : windows) {
            if (record.webview == view) return &record;
        }
        return nullptr;
    }
};

// Pieces of the backend, each in its own file.
void install_default_menu(AppState& state);
void install_window_actions(AppState& state, GtkApplicationWindow* window, WebKitWebView* view);
void register_app_scheme(AppState& state);
void apply_proxy_settings(WebKitWebContext* context);
void register_core_commands(AppState& state);
void attach_bridge(AppState& state, WebKitWebView* view);
void deliver_event(AppState& state, const EventDelivery& delivery);

// The core groups' commands that this layer carries out, one file per group or two.
void add_app_commands(AppState& state, CommandGroup& group);
void add_path_commands(AppState& state, CommandGroup& group);
void add_window_commands(AppState& state, CommandGroup& group);
void add_webview_commands(AppState& state, CommandGroup& group);

/// The image as a pixbuf that borrows its pixels; nothing when its size and pixels disagree.
gtk::ObjectPtr<GdkPixbuf> pixbuf_of(const Image& image);

/// The running executable's path as the system reports it; empty when it cannot say.
std::string executable_path();

}  // namespace desktop::detail
