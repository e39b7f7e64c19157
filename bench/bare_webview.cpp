// The yardstick for the shell's start-up: the least a GTK 3 program needs to show one web view
// on an address. It has no menu, no custom scheme, no page script and no proxy handling, so
// what the shell spends beyond it is the desktop layer's and the shell's own.
//
//   bare_webview <url>
//
// It never quits by itself; the start-up benchmark ends it with a signal.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webview <url>\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
