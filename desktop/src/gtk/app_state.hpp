#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>

#include "bridge_rules.hpp"
#include "commands.hpp"
#include "desktop/app.hpp"
#include "events.hpp"
#include "gobject.hpp"

namespace desktop::detail {

/// A window the layer built, with its one web view. The record holds a reference to each, so
/// neither goes away while the record exists; the window's "destroy" handler removes the record,
/// which is where the layer lets go of both.
class WindowRecord {
  public:
    WindowRecord(std::string label, GtkWindow* window, WebKitWebView* webview)
        : label(std::move(label)), window_(gtk::ref(window)), webview_(gtk::ref(webview)) {}

    GtkWindow* window() const { return window_.get(); }
    WebKitWebView* webview() const { return webview_.get(); }

    std::string label;
    std::string committed_uri;  // of the document the view shows, once it committed

  private:
    gtk::ObjectPtr<GtkWindow> window_;
    gtk::ObjectPtr<WebKitWebView> webview_;
};

struct AppState {
    Context context;
    SetupHook setup;
    std::string local_key;   // given only to documents of the layer's own scheme
    std::string remote_key;  // given to every other document
    CommandRegistry commands;
    gtk::ObjectPtr<GtkApplication> application;
    gtk::ObjectPtr<WebKitWebContext> web_context;
    gtk::ObjectPtr<GMenu> menubar;
    std::map<std::string, WindowRecord, std::less<>> windows;
    EventBus events;
    bool ready = false;

    const WindowRecord* window_of(WebKitWebView* view) const {
        for (const auto& [label, record] : windows) {
            if (record.webview() == view) return &record;
        }
        return nullptr;
    }
    WindowRecord* window_of(WebKitWebView* view) {
        return const_cast<WindowRecord*>(std::as_const(*this).window_of(view));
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
