// The tray icon (an ayatana indicator with its menu) and the dock (none on Linux).
// Indicators report no pointer events: a click opens the menu, so tray pointer handlers get nothing here.
#include <glib/gstdio.h>

#include <fmt/format.h>

#include "platform/desktop/gtk/gtk_backend.hpp"

namespace kestro::desktop::gtk {
namespace {

// The data points into menu_targets_, so the list element must outlive the menu item;
// remove_tray() destroys the menu before it clears the list.
void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<GtkApp::MenuTarget*>(data);
  target->app->on_menu_item(target->id);
}

}  // namespace

// Each part is checked before it is released, so this also works on a half-built tray;
// set_tray_impl() uses it both to replace a tray and to clean up after a failed save.
void GtkApp::remove_tray() {
  if (indicator_source_ != 0) {
    g_source_remove(indicator_source_);
    indicator_source_ = 0;
  }
  tray_icon_name_.clear();
  if (indicator_ != nullptr) {
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  menu_targets_.clear();
  // g_rmdir() removes only an empty directory, so the files in it go first.
  if (!tray_dir_.empty()) {
    if (GDir* dir = g_dir_open(tray_dir_.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) {
        g_remove((tray_dir_ + "/" + name).c_str());
      }
      g_dir_close(dir);
    }
    g_rmdir(tray_dir_.c_str());
    tray_dir_.clear();
  }
}

tl::expected<void, std::string> GtkApp::set_tray_impl(const TraySpec& spec) {
  // The check comes before remove_tray(), so a mismatched spec leaves the current tray in place. A
  // 22x22 icon needs 22 * 22 * 4 = 1936 bytes; widening to size_t before multiplying keeps large
  // sizes from overflowing int.
  if (spec.icon_width <= 0 || spec.icon_height <= 0 ||
      spec.icon_rgba.size() != std::size_t(spec.icon_width) * std::size_t(spec.icon_height) * 4) {
    return tl::unexpected(std::string("the tray icon's pixels do not match its size"));
  }
  remove_tray();
  // Indicators take icons by file: the pixels go to a private directory of this process.
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("kestro-tray-XXXXXX", &error);
  if (dir == nullptr) {
    std::string message = error != nullptr ? error->message : "cannot create the tray icon's directory";
    g_clear_error(&error);
    return tl::unexpected(message);
  }
  tray_dir_ = dir;
  g_free(dir);
  // The serial goes up with each tray, so a replacement gets a new icon name: first tray-icon-1,
  // then tray-icon-2.
  const std::string icon_name = fmt::format("tray-icon-{}", ++tray_icon_serial_);
  // The pixbuf borrows the spec's pixels without copying them, in rows of width * 4 bytes with no
  // padding, so it must be released while the spec still exists.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_width,
                                               spec.icon_height, spec.icon_width * 4, nullptr, nullptr);
  const std::string icon_path = tray_dir_ + "/" + icon_name + ".png";
  const gboolean saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "cannot write the tray icon";
    g_clear_error(&error);
    remove_tray();
    return tl::unexpected(message);
  }

  menu_ = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this object an owner, paired with the
  // unref in remove_tray().
  g_object_ref_sink(menu_);
  for (const auto& item : spec.menu) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      // std::list keeps its elements in place as it grows, so the address given to the signal
      // stays valid.
      auto& target = menu_targets_.emplace_back(MenuTarget{this, item.id});
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), &target);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
  tray_icon_name_ = icon_name;
  schedule_indicator();
  return {};
}

void GtkApp::schedule_indicator() {
  // A nonzero id means a check is already waiting, so at most one is queued.
  if (indicator_source_ == 0) indicator_source_ = g_idle_add_full(G_PRIORITY_LOW, on_indicator_idle, this, nullptr);
}

// Looked at again every 20 ms while a shown window is not mapped yet (hidden or destroyed meanwhile, it
// no longer counts).
gboolean GtkApp::on_indicator_idle(gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  // This source ends on return, so its id is forgotten now; remove_tray() must not remove a source
  // that is gone.
  app->indicator_source_ = 0;
  for (auto& [label, window] : app->windows_) {
    if (gtk_widget_get_visible(window->window) && !gtk_widget_get_mapped(window->window)) {
      app->indicator_source_ = g_timeout_add_full(G_PRIORITY_LOW, 20, on_indicator_idle, app, nullptr);
      return G_SOURCE_REMOVE;
    }
  }
  app->make_indicator();
  return G_SOURCE_REMOVE;
}

void GtkApp::make_indicator() {
  if (indicator_ != nullptr || menu_ == nullptr || tray_icon_name_.empty()) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  indicator_ = app_indicator_new_with_path(context().identifier.c_str(), tray_icon_name_.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray_dir_.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // A new indicator starts passive and is not shown until it is set active.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

tl::expected<void, std::string> GtkApp::set_dock_visibility_impl(bool visible) {
  (void)visible;  // Linux desktops have no dock icon apart from the window itself
  return {};
}

}  // namespace kestro::desktop::gtk
