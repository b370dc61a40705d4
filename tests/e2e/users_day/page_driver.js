// The user of the whole-app test, added to the real page by the GTK backend when KESTRO_E2E_PAGE_SCRIPT
// names this file (tests only). It does what a person does in the window (clicks, typing) through the
// page's own DOM, and reports what it sees as "e2e: ..." lines in the app log (write_app_log), which the
// test script reads. The test steers it with keys pressed by real X input: before each action it waits
// for F9 (go on), so the test can take its screenshot and set up the servers first; on the dashboard, F10
// opens the overview again (as a user does to see fresh figures) and F9 signs out.
(function () {
  "use strict";
  if (window.__kestroE2eDriver) return;
  window.__kestroE2eDriver = true;

  var settings = { baseUrl: "", apiKey: "", model: "" };
  var keys = [];
  window.addEventListener(
    "keydown",
    function (event) {
      if (event.isTrusted && (event.key === "F9" || event.key === "F10")) keys.push(event.key);
    },
    true,
  );

  function report(message) {
    var bridge = window.__KESTRO_BRIDGE__;
    if (!bridge) return;
    bridge
      .invoke("write_app_log", { request: { level: "info", target: "frontend.app", message: "e2e: " + message } })
      .catch(function () {});
  }

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function until(what, test, timeoutMs) {
    var started = Date.now();
    for (;;) {
      var found = test();
      if (found) return found;
      if (Date.now() - started > timeoutMs) throw new Error("timed out waiting for " + what);
      await sleep(100);
    }
  }

  async function nextKey() {
    await until("the test's next key", function () { return keys.length > 0; }, 600000);
    return keys.shift();
  }

  async function goAhead() {
    var key = await nextKey();
    if (key !== "F9") throw new Error("the test pressed " + key + " where only F9 (go on) means anything");
  }

  function text(node) {
    return (node && node.textContent ? node.textContent : "").replace(/\s+/g, " ").trim();
  }

  function heading(name) {
    return Array.prototype.find.call(document.querySelectorAll("h1, h2"), function (h) {
      return text(h) === name;
    });
  }

  function button(name) {
    return Array.prototype.find.call(document.querySelectorAll("button, [role=menuitem], [role=option]"), function (b) {
      return text(b) === name && !b.disabled;
    });
  }

  function click(element) {
    element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    element.click();
  }

  // React keeps its own copy of an input's value: set it through the native setter, then announce it.
  function type(id, value) {
    var input = document.getElementById(id);
    if (!input) throw new Error("no field #" + id);
    var setter = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, "value").set;
    input.focus();
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function key(element, name) {
    element.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  }

  // A select opens from the keyboard, and its option is chosen with Enter, as a keyboard user does.
  async function choose(id, optionText) {
    var trigger = document.getElementById(id);
    if (!trigger) throw new Error("no select #" + id);
    trigger.focus();
    key(trigger, "Enter");
    var option = await until("the option " + optionText, function () {
      return Array.prototype.find.call(document.querySelectorAll("[role=option]"), function (o) {
        return text(o) === optionText;
      });
    }, 5000);
    option.focus();
    key(option, "Enter");
    await until("the select to show " + optionText, function () { return text(trigger) === optionText; }, 5000);
  }

  async function screen(name, test, timeoutMs) {
    await until("the " + name + " screen", test, timeoutMs);
    report("screen " + name);
    await goAhead();
  }

  function signInScreen() {
    return heading("登录岚序助手") && button("打开浏览器登录");
  }

  function dashboard() {
    return document.querySelector('nav[aria-label="导航"]');
  }

  // What the dashboard shows, each time it changes (counts, the last answer), for the test to check.
  function watchDashboard() {
    var last = "";
    setInterval(function () {
      if (!dashboard()) return;
      var now = text(document.querySelector("main") || document.body);
      if (now !== last) {
        last = now;
        report("dashboard " + now);
      }
    }, 250);
  }

  async function addFirstModel() {
    await choose("config-provider", "自定义");
    type("config-name", "e2e 模型");
    type("config-base-url", settings.baseUrl);
    type("config-api-key", settings.apiKey);
    type("config-model", settings.model);
    click(await until("the test button", function () { return button("测试连接"); }, 5000));
    report("testing the model");
    var result = await until("the test's result", function () {
      var shown = document.querySelector('[aria-live="polite"]');
      return shown && text(shown) ? shown : null;
    }, 60000);
    result.scrollIntoView({ block: "center" });
    report("model-test " + text(result));
    await screen("model-tested", function () { return true; }, 1000);
    click(await until("the save button", function () { return button("保存并继续"); }, 5000));
  }

  async function reopenOverview() {
    click(await until("the models view", function () { return button("模型"); }, 5000));
    await sleep(300);
    click(await until("the overview", function () { return button("概览"); }, 5000));
    report("overview reopened");
  }

  async function signOut() {
    click(await until("the user menu", function () { return document.querySelector('button[aria-haspopup="menu"]'); }, 5000));
    click(await until("the sign-out item", function () { return button("退出登录"); }, 5000));
  }

  async function run() {
    await screen("sign-in", signInScreen, 60000);
    click(button("打开浏览器登录"));
    report("clicked sign-in");
    await screen("first-model", function () { return heading("配置默认模型"); }, 120000);
    await addFirstModel();
    await screen("dashboard", dashboard, 60000);
    watchDashboard();
    while ((await nextKey()) === "F10") await reopenOverview();
    await signOut();
    await screen("signed-out", signInScreen, 60000);
  }

  function start() {
    // The test writes its values (the provider's address, the API key, the model) before this script.
    var meta = window.__KESTRO_E2E_SETTINGS__;
    if (meta) settings = meta;
    report("driver ready");
    run().then(
      function () { report("done"); },
      function (error) { report("failed " + (error && error.message ? error.message : String(error))); },
    );
  }

  start();
})();
