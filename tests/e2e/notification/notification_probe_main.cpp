// The real shell with a probe page in place of the product's page, and one more framework command,
// "plugin:notification-probe|notify", that shows the draft notification as the engine's sink does. The
// page calls it, then keeps calling commands while the notification service has not answered.
#include <memory>
#include <string>

#include "app/shell/engine_event_sink.hpp"
#include "tests/e2e/probe_shell.hpp"

namespace {

using namespace kestro;

constexpr const char* kNotifyCommand = "plugin:notification-probe|notify";

class NotificationProbe final : public desktop::Plugin {
 public:
  std::string name() const override { return "notification-probe"; }
  bool on_command(desktop::Invoke& invoke) override {
    if (invoke.name() != kNotifyCommand) return false;
    shell::show_draft_completion_notification(invoke.app(), "草稿回答已提交", "通知探针");
    invoke.resolve(nullptr);
    return true;
  }
};

}  // namespace

int main() {
  return probe::run_probe_shell(KESTRO_PROBE_PAGE_DIR, [](desktop::Context& context, desktop::AppBuilder& builder) {
    context.permissions.allowed[kNotifyCommand] = {desktop::CommandGrant{true, {"main"}}};
    for (auto& window : context.windows) window.url = "index.html";
    builder.plugin(std::make_unique<NotificationProbe>());
  });
}
