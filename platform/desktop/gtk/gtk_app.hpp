#pragma once
// The GTK3 + WebKit2GTK backend of the desktop framework. Call build() and run() on the thread that
// is to be the main thread; every GTK and WebKit call happens there.
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"

namespace kestro::desktop::gtk {

// Fails when GTK cannot start (no display).
tl::expected<std::unique_ptr<App>, std::string> build(AppBuilder builder, Context context);

}  // namespace kestro::desktop::gtk
