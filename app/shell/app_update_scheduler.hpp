#pragma once
// The daily request for an update check. The scheduler task is not started yet; the flag that
// records its start is registered so that the state objects keep their order.
namespace kestro::shell {

struct AppUpdateSchedulerState {
  bool started = false;
};

}  // namespace kestro::shell
