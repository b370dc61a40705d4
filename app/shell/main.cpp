// The desktop shell's entry: the shell's start-up over the GTK backend and the compiled-in context.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/context/app_context.hpp"
#include "app/shell/startup.hpp"
#include "platform/desktop/gtk/gtk_app.hpp"

namespace {

using kestro::app::AppContext;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  tl::expected<AppContext, std::string> result = tl::unexpected(std::string());
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = kestro::app::build_app_context(
      std::make_shared<const kestro::app::EmbeddedAssetTable>(kestro::app::embedded_page_assets()));
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, whatever the main thread was given.
tl::expected<AppContext, std::string> build_context_on_own_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fprintf(stderr, "failed to spawn the thread that builds the application context\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestro;
  // Lives until the process ends: the framework's context points into it.
  static std::unique_ptr<AppContext> context;
  return shell::run_shell(
      [](desktop::AppBuilder builder) -> std::unique_ptr<desktop::App> {
        auto built = build_context_on_own_stack();
        if (!built) {
          std::fprintf(stderr, "the generated application context failed during creation: %s\n", built.error().c_str());
          std::exit(101);
        }
        context = std::make_unique<AppContext>(std::move(*built));
        auto application = desktop::gtk::build(std::move(builder), app::desktop_context(*context));
        if (!application) {
          std::fprintf(stderr, "error while building the desktop application: %s\n", application.error().c_str());
          std::abort();
        }
        return std::move(*application);
      },
      stderr, desktop::Launch::current(argc, argv));
}
