// The floor of the desktop stack: a GTK3 window with a WebKit2GTK web view on an ephemeral context,
// an inline page that posts one script message, and a handler that sets the window's title from it.
// The start-up benchmark runs it beside the app; nothing else is in it, so what the app spends above
// it is the app's own.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>floor</p>"
    "<script>window.webkit.messageHandlers.floor.postMessage('floor ready');</script></body></html>";

static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer window) {
  (void)content;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* title = jsc_value_to_string(value);
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
}

static gboolean on_signal(gpointer loop) {
  gtk_main_quit();
  (void)loop;
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), window);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
