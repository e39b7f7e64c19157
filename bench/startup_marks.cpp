// Preloaded into a program by `startup-bench --marks`: notes when the start-up steps of a GTK
// web view program begin and end, so the benchmark can say where the shell spends what the bare
// program does not. Each step is a toolkit call made through the dynamic linker; this library
// defines the same symbol, notes the time and calls the real one.
//
// Each line of the file named by STARTUP_MARKS_LOG is
//   <CLOCK_REALTIME ns> <process CPU ns> <step> enter|exit
// Only the process that was started writes; the engine's helper processes inherit the preload
// but not the log.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int log_fd = -1;

long long ns(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

void mark(const char* step, const char* edge) {
    if (log_fd < 0) return;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %s %s\n", ns(CLOCK_REALTIME),
                                ns(CLOCK_PROCESS_CPUTIME_ID), step, edge);
    if (n <= 0) return;
    [[maybe_unused]] const auto written = ::write(log_fd, line, static_cast<std::size_t>(n));
}

struct Step {
    const char* name;
    explicit Step(const char* step) : name(step) { mark(name, "enter"); }
    ~Step() { mark(name, "exit"); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
};

__attribute__((constructor)) void open_log() {
    const char* path = std::getenv("STARTUP_MARKS_LOG");
    if (path == nullptr) return;
    ::unsetenv("STARTUP_MARKS_LOG");
    log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    mark("libraries-loaded", "enter");
}

template <typename F>
F real(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

#define STARTUP_STEP(ret, symbol, params, args)                    \
    extern "C" ret symbol params {                                 \
        static const auto next = real<decltype(&symbol)>(#symbol); \
        const Step step(#symbol);                                  \
        return next args;                                          \
    }

STARTUP_STEP(void, gtk_init, (int* argc, char*** argv), (argc, argv))
STARTUP_STEP(gboolean, gtk_init_check, (int* argc, char*** argv), (argc, argv))
STARTUP_STEP(GtkApplication*, gtk_application_new, (const gchar* id, GApplicationFlags flags),
             (id, flags))
STARTUP_STEP(int, g_application_run, (GApplication * app, int argc, char** argv), (app, argc, argv))
STARTUP_STEP(void, gtk_application_set_menubar, (GtkApplication * app, GMenuModel* menubar),
             (app, menubar))
STARTUP_STEP(GtkWidget*, gtk_window_new, (GtkWindowType type), (type))
STARTUP_STEP(GtkWidget*, gtk_application_window_new, (GtkApplication * app), (app))
STARTUP_STEP(WebKitWebContext*, webkit_web_context_new, (), ())
STARTUP_STEP(WebKitWebContext*, webkit_web_context_get_default, (), ())
STARTUP_STEP(void, webkit_web_context_register_uri_scheme,
             (WebKitWebContext * context, const gchar* scheme,
              WebKitURISchemeRequestCallback callback, gpointer data, GDestroyNotify notify),
             (context, scheme, callback, data, notify))
STARTUP_STEP(WebKitUserContentManager*, webkit_user_content_manager_new, (), ())
STARTUP_STEP(GtkWidget*, webkit_web_view_new, (), ())
// The shell makes its view with g_object_new; its box comes right after, so the gap between
// the content manager and the box is the view's creation.
STARTUP_STEP(GtkWidget*, gtk_box_new, (GtkOrientation orientation, gint spacing),
             (orientation, spacing))
STARTUP_STEP(GtkWidget*, gtk_menu_bar_new_from_model, (GMenuModel * model), (model))
STARTUP_STEP(void, gtk_widget_get_preferred_height,
             (GtkWidget * widget, gint* minimum, gint* natural), (widget, minimum, natural))
STARTUP_STEP(void, webkit_user_content_manager_add_script,
             (WebKitUserContentManager * manager, WebKitUserScript* script), (manager, script))
STARTUP_STEP(void, webkit_web_view_load_uri, (WebKitWebView * view, const gchar* uri), (view, uri))
STARTUP_STEP(void, gtk_widget_show_all, (GtkWidget * widget), (widget))
STARTUP_STEP(void, gtk_main, (), ())
