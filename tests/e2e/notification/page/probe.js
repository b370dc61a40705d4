// Runs in our own page: asks for the draft notification, then calls a command every 100 ms for six
// seconds and reports each answer in the application log. The test reads where the notification's
// failure falls among the answers, and watches the window title until it reads "notification probe: done".
(function () {
  "use strict";
  var bridge = globalThis.__KESTRO_BRIDGE__;
  function log(message) {
    return bridge.invoke("write_app_log", {
      request: { level: "info", target: "frontend.app", message: "notification probe: " + message },
    });
  }
  function setTitle(value) {
    return bridge.invoke("plugin:window|set_title", { label: "main", value: value });
  }
  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }
  async function run() {
    await log("page up");
    await bridge.invoke("plugin:notification-probe|notify", {});
    await log("notification asked for");
    for (var i = 1; i <= 60; i++) {
      await log("answer " + i);
      await sleep(100);
    }
    await setTitle("notification probe: done");
  }
  run().catch(function (error) {
    log("failed: " + error).finally(function () {
      setTitle("notification probe: failed");
    });
  });
})();
