// Desktop notifications: one asynchronous Notify call to the session bus's notification service. A
// service that is being started and never takes its name answers only at D-Bus's time-out, so nothing
// here may wait on the main thread.
#include <memory>

#include "platform/desktop/gtk/gtk_backend.hpp"

namespace kestro::desktop::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct PendingNotification {
  std::string app_name;
  std::string title;
  std::string body;
  App::NotifyDone done;
};

std::string error_text(GError* error, const char* otherwise) {
  std::string text = error != nullptr ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    pending->done(tl::unexpected(error_text(error, "the notification was not shown")));
    return;
  }
  g_variant_unref(reply);
  pending->done({});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    pending->done(tl::unexpected(error_text(error, "the session bus is not available")));
    return;
  }
  // Notification servers read the body as markup; texts from elsewhere (question titles) stay text.
  gchar* escaped_body = g_markup_escape_text(pending->body.c_str(), -1);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "", pending->title.c_str(),
                                      escaped_body, &actions, &hints, -1);
  g_free(escaped_body);
  // The default time-out (D-Bus's 25 s) bounds a service that never answers; the reply arrives on
  // this thread's main context, which is the main loop's.
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply, pending.release());
  g_object_unref(bus);
}

}  // namespace

void GtkApp::notify_impl(const std::string& title, const std::string& body, NotifyDone done) {
  auto* pending = new PendingNotification{context().product_name, title, body, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, pending);
}

}  // namespace kestro::desktop::gtk
