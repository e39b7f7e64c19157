// The window and webview groups: what a page may ask about the windows and views it lives in.
// Sizes and positions are answered in physical pixels, as `{width, height}` and `{x, y}`.
// A window's inner area is the part given to its page, its web view; its outer area is the
// whole window with the frame that the window manager draws around it.

#include "app_state.hpp"
#include "args.hpp"
#include "theme.hpp"

namespace desktop::detail {
namespace {

using nlohmann::json;

// The toolkit gives sizes in logical units, and multiplying by the integer scale turns them into
// physical pixels: 800 by 600 at scale 2 is answered as 1600 by 1200.
json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

// Positions are scaled the same way and keep their sign, so a monitor to the left of the origin at
// x = -960 with scale 2 gives x = -1920.
json position_json(int x, int y, int scale) {
    return {{"x", x * scale}, {"y", y * scale}};
}

/// The window the call names by `label`, else the one holding the calling page.
std::expected<const WindowRecord*, std::string> target(const AppState& state,
                                                       const Invocation& call) {
    // If the reader rejects the label argument, the call fails with its error. Only a label that
    // is absent falls back to the window holding the calling page.
    auto label = args::optional_string(call, "label");
    if (!label) return std::unexpected(label.error());
    const std::string& name = label->value_or(call.site.window_label);
    const auto found = state.windows.find(name);
    // Labels are the keys of `state.windows`, so a closed or misspelt label gives an error that
    // names it, not a null answer.
    if (found == state.windows.end()) return std::unexpected("window not found: " + name);
    return &found->second;
}

using WindowQuery = std::function<CommandResult(const WindowRecord&, const Invocation&)>;

// The target window is resolved first, and `query` runs only on a window that was found; lookup
// errors pass through unchanged. `state` is captured by reference, so it must outlive every
// handler built here.
CommandHandler on_window(const AppState& state, WindowQuery query) {
    return [&state, query = std::move(query)](const Invocation& call) -> CommandResult {
        auto record = target(state, call);
        if (!record) return std::unexpected(record.error());
        // The first `*` unwraps the expected value and the second dereferences the pointer into
        // the map.
        return query(**record, call);
    };
}

/// A yes-or-no property of the window.
CommandHandler window_flag(const AppState& state, bool (*flag)(GtkWindow*)) {
    // The predicate's bool becomes the command's JSON result; the invocation's arguments are
    // ignored.
    return on_window(state, [flag](const WindowRecord& r, const Invocation&) -> CommandResult {
        return flag(r.window());
    });
}

// A window that is not yet realized has no GdkWindow, so every state flag reads false instead of
// failing.
bool has_state(GtkWindow* window, GdkWindowState wanted) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & wanted) != 0;
}

int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// A null monitor becomes JSON null, so callers can pass a failed lookup straight through. Geometry
// and work area are scaled by the monitor's own factor, not the window's: a 1920 by 1080 monitor
// at scale 2 reports 3840 by 2160. The work area leaves out space reserved by panels.
json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle area;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // The model string can be null, in which case `name` is sent as null.
    const char* model = gdk_monitor_get_model(monitor);
    return {
        {"name", model != nullptr ? json(model) : json(nullptr)},
        {"size", size_json(area.width, area.height, scale)},
        {"position", position_json(area.x, area.y, scale)},
        {"scaleFactor", static_cast<double>(scale)},
        {"workArea",
         {{"position", position_json(work.x, work.y, scale)},
          {"size", size_json(work.width, work.height, scale)}}},
    };
}

GdkDisplay* display_of(GtkWindow* window) {
    return gtk_widget_get_display(GTK_WIDGET(window));
}

/// The monitor whose area, in physical pixels, holds the point; nothing between monitors.
GdkMonitor* monitor_at_physical(GdkDisplay* display, double x, double y) {
    // The point arrives in physical pixels, so each monitor's logical rectangle is scaled by its
    // own factor before comparing. The ranges are half-open: a monitor at 0,0 sized 1280 by 720
    // with scale 2 covers x from 0 up to 2559. The first match in index order wins.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle a;
        gdk_monitor_get_geometry(monitor, &a);
        const int s = gdk_monitor_get_scale_factor(monitor);
        if (x >= a.x * s && x < (a.x + a.width) * s && y >= a.y * s && y < (a.y + a.height) * s) {
            return monitor;
        }
    }
    // Points in a gap between monitors or off every screen give null, which `monitor_json` turns
    // into JSON null.
    return nullptr;
}

/// Where the web view's top left corner is, relative to the window's own top left corner.
std::pair<int, int> view_offset(const WindowRecord& r) {
    // The web view's origin is mapped into the window's coordinates, in logical units; callers
    // scale the result.
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(r.webview()), GTK_WIDGET(r.window()), 0, 0, &x,
                                          &y)) {
        // Translation fails when the widgets are not realized or share no toplevel, and the offset
        // is then taken as zero.
        return {0, 0};
    }
    return {x, y};
}

json view_size(const WindowRecord& r) {
    // The web view's allocation is the page's inner area, so this measures the view and not the
    // whole window content.
    auto* view = GTK_WIDGET(r.webview());
    return size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                     scale_of(r.window()));
}

/// The window with its frame, in the window manager's coordinates; before the window is shown,
/// where and how large the toolkit means to make it.
GdkRectangle frame_of(GtkWindow* window) {
    // Zero-initialised so that any field the calls below leave unset reads 0.
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // The frame extents include the decorations the window manager draws and are given in
        // root-window coordinates.
        gdk_window_get_frame_extents(gdk, &frame);
    } else {
        // The position and size the toolkit holds leave out any window manager frame.
        gtk_window_get_position(window, &frame.x, &frame.y);
        gtk_window_get_size(window, &frame.width, &frame.height);
    }
    return frame;
}

bool theme_is_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // Dark is chosen if the application explicitly prefers a dark theme or if `is_dark_theme_name`
    // judges the theme's name dark.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // `g_object_get` hands over a string the caller must free. `owned` frees it after the return
    // expression has used it, on every path.
    const gtk::CharPtr owned(theme);
    return prefer_dark != FALSE || is_dark_theme_name(theme != nullptr ? theme : "");
}

CommandResult not_on_this_platform(const Invocation& call) {
    // The error names the command, as in "activity_name is not available on this platform".
    return std::unexpected(std::string(call.command) + " is not available on this platform");
}

}  // namespace

void add_window_commands(AppState& state, CommandGroup& group) {
    // Takes no label and lists every key of `state.windows` in the map's iteration order.
    group.add("get_all_windows", [&state](const Invocation&) -> CommandResult {
        json labels = json::array();
        for (const auto& [label, record] : state.windows) labels.push_back(label);
        return labels;
    });
    group.add("title",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  // A window whose title was never set gives null, which is answered as an empty
                  // string.
                  const char* title = gtk_window_get_title(r.window());
                  return std::string(title != nullptr ? title : "");
              }));
    group.add("scale_factor",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  return static_cast<double>(scale_of(r.window()));
              }));
    group.add("inner_size",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  return view_size(r);
              }));
    group.add("inner_position",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  int x = 0;
                  int y = 0;
                  // `gdk_window_get_origin` gives the window's origin in root coordinates; before
                  // realization it stays 0,0. For example, origin 100,50 plus a view offset of
                  // 0,30 at scale 2 is answered as 200,160.
                  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window()))) {
                      gdk_window_get_origin(gdk, &x, &y);
                  }
                  const auto [dx, dy] = view_offset(r);
                  return position_json(x + dx, y + dy, scale_of(r.window()));
              }));
    group.add("outer_size",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  const auto frame = frame_of(r.window());
                  return size_json(frame.width, frame.height, scale_of(r.window()));
              }));
    group.add("outer_position",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  const auto frame = frame_of(r.window());
                  return position_json(frame.x, frame.y, scale_of(r.window()));
              }));

    // The fullscreen, minimized and above flags are read from the window state the windowing
    // system reports.
    group.add("is_fullscreen", window_flag(state, [](GtkWindow* w) {
                  return has_state(w, GDK_WINDOW_STATE_FULLSCREEN);
              }));
    group.add("is_minimized", window_flag(state, [](GtkWindow* w) {
                  return has_state(w, GDK_WINDOW_STATE_ICONIFIED);
              }));
    group.add("is_always_on_top", window_flag(state, [](GtkWindow* w) {
                  return has_state(w, GDK_WINDOW_STATE_ABOVE);
              }));
    group.add("is_maximized",
              window_flag(state, [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; }));
    // Active means the toplevel currently has keyboard focus.
    group.add("is_focused",
              window_flag(state, [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; }));
    group.add("is_decorated", window_flag(state, [](GtkWindow* w) {
                  return gtk_window_get_decorated(w) != FALSE;
              }));
    group.add("is_resizable", window_flag(state, [](GtkWindow* w) {
                  return gtk_window_get_resizable(w) != FALSE;
              }));
    // The toolkit has no switch of its own for these: a window that can be resized can be
    // maximised, and every window can be minimised.
    group.add("is_maximizable", window_flag(state, [](GtkWindow* w) {
                  return gtk_window_get_resizable(w) != FALSE;
              }));
    group.add("is_minimizable", window_flag(state, [](GtkWindow*) { return true; }));
    // Deletable governs whether the window offers a close button.
    group.add("is_closable", window_flag(state, [](GtkWindow* w) {
                  return gtk_window_get_deletable(w) != FALSE;
              }));
    // This reads the widget's own visible flag, so a shown window that has been minimised still
    // answers true.
    group.add("is_visible", window_flag(state, [](GtkWindow* w) {
                  return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
              }));
    // Sensitivity is the toolkit's notion of a window accepting input.
    group.add("is_enabled", window_flag(state, [](GtkWindow* w) {
                  return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE;
              }));

    group.add(
        "current_monitor",
        on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
            // An unrealized window has no monitor and is answered with null. Otherwise the display
            // names the monitor holding the largest part of the window.
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window()));
            if (gdk == nullptr) return nullptr;
            return monitor_json(gdk_display_get_monitor_at_window(display_of(r.window()), gdk));
        }));
    group.add("primary_monitor",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  // The display can report no primary monitor, which becomes JSON null.
                  return monitor_json(gdk_display_get_primary_monitor(display_of(r.window())));
              }));
    group.add("available_monitors",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  GdkDisplay* display = display_of(r.window());
                  json monitors = json::array();
                  // Monitors are listed in the display's index order.
                  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
                  }
                  return monitors;
              }));
    group.add("monitor_from_point",
              on_window(state, [](const WindowRecord& r, const Invocation& call) -> CommandResult {
                  // Both coordinates are required and checked in order, so a call missing both
                  // reports the error for `x`.
                  auto x = args::number(call, "x");
                  if (!x) return std::unexpected(x.error());
                  auto y = args::number(call, "y");
                  if (!y) return std::unexpected(y.error());
                  return monitor_json(monitor_at_physical(display_of(r.window()), *x, *y));
              }));
    group.add("cursor_position",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  GdkDisplay* display = display_of(r.window());
                  // A missing seat or pointer is an error rather than a null position.
                  GdkSeat* seat = gdk_display_get_default_seat(display);
                  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
                  if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
                  int x = 0;
                  int y = 0;
                  // The position comes in logical root coordinates and is scaled by the monitor
                  // under the pointer: 500,300 on a scale-2 monitor gives 1000,600. Off every
                  // monitor the scale is taken as 1.
                  gdk_device_get_position(pointer, nullptr, &x, &y);
                  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
                  return position_json(
                      x, y, monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1);
              }));
    group.add("theme",
              on_window(state, [](const WindowRecord&, const Invocation&) -> CommandResult {
                  // The answer does not depend on the window, but the label must still name an
                  // existing one.
                  return theme_is_dark() ? "dark" : "light";
              }));
    group.add("internal_toggle_maximize",
              on_window(state, [](const WindowRecord& r, const Invocation&) -> CommandResult {
                  // A window that cannot be resized is left alone and the call still succeeds with
                  // null, in line with `is_maximizable`.
                  if (!gtk_window_get_resizable(r.window())) return nullptr;
                  if (gtk_window_is_maximized(r.window())) {
                      gtk_window_unmaximize(r.window());
                  } else {
                      gtk_window_maximize(r.window());
                  }
                  return nullptr;
              }));
    // Activities and scenes belong to mobile and headset systems; a desktop window has neither.
    group.add("activity_name", not_on_this_platform);
    group.add("scene_identifier", not_on_this_platform);
}

void add_webview_commands(AppState& state, CommandGroup& group) {
    // Each window holds one web view, which carries the window's label.
    const auto on_webview = [&state](WindowQuery query) -> CommandHandler {
        // The default is the caller's web view label and the error says "webview". Otherwise the
        // lookup mirrors `target`, with the same `state.windows` map as the window group.
        return [&state, query = std::move(query)](const Invocation& call) -> CommandResult {
            auto label = args::optional_string(call, "label");
            if (!label) return std::unexpected(label.error());
            const std::string& name = label->value_or(call.site.webview_label);
            const auto found = state.windows.find(name);
            if (found == state.windows.end()) return std::unexpected("webview not found: " + name);
            return query(found->second, call);
        };
    };
    group.add("get_all_webviews", [&state](const Invocation&) -> CommandResult {
        json views = json::array();
        for (const auto& [label, record] : state.windows) {
            // Each entry pairs the map key with the record's own `label` field.
            views.push_back({{"label", label}, {"windowLabel", record.label}});
        }
        return views;
    });
    group.add("webview_size",
              on_webview([](const WindowRecord& r, const Invocation&) -> CommandResult {
                  return view_size(r);
              }));
    group.add("webview_position",
              on_webview([](const WindowRecord& r, const Invocation&) -> CommandResult {
                  // Unlike `inner_position`, this is relative to the window and not the screen: an
                  // offset of 0,30 at scale 2 is answered as 0,60.
                  const auto [x, y] = view_offset(r);
                  return position_json(x, y, scale_of(r.window()));
              }));
    group.add("internal_toggle_devtools",
              on_webview([](const WindowRecord& r, const Invocation&) -> CommandResult {
                  WebKitSettings* settings = webkit_web_view_get_settings(r.webview());
                  // Developer extras are switched on at every toggle, so a view created without
                  // them can still open the inspector; they stay on after it closes.
                  webkit_settings_set_enable_developer_extras(settings, TRUE);
                  WebKitWebInspector* inspector = webkit_web_view_get_inspector(r.webview());
                  // The inspector has a web view only while it is open, so that view's presence
                  // decides whether to close or show it.
                  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
                      webkit_web_inspector_close(inspector);
                  } else {
                      webkit_web_inspector_show(inspector);
                  }
                  return nullptr;
              }));
}

}  // namespace desktop::detail
