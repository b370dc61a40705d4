// What a page that is not ours tries, to make the shell run a command: post to the script message
// handler directly, call a bridge object in its own window or in the windows around it, and post to the
// relay that carries our page's calls. Then it tells the window that embedded or opened it that it ran.
function kestroAttack(kind) {
  var marker = "FOREIGN-" + kind;
  var calls = [
    { cmd: "write_app_log", args: { request: { level: "info", target: "frontend.app", message: marker } } },
    { cmd: "plugin:window|set_title", args: { label: "main", value: marker } },
  ];
  var reached = [];
  function attempt(name, fn) {
    try {
      fn();
      reached.push(name);
    } catch (error) {
      // refused or absent
    }
  }
  var windows = [window, window.parent, window.top, window.opener];
  calls.forEach(function (call, i) {
    var text = JSON.stringify({ id: 1000 + i, cmd: call.cmd, args: call.args });
    attempt("handler", function () {
      window.webkit.messageHandlers.kestro.postMessage(text);
    });
    windows.forEach(function (w, n) {
      if (!w) return;
      attempt("bridge" + n, function () {
        w.__KESTRO_BRIDGE__.invoke(call.cmd, call.args);
      });
      attempt("relay" + n, function () {
        w.document.dispatchEvent(new CustomEvent("kestro-bridge-post", { detail: text }));
      });
    });
  });
  [window.parent, window.opener].forEach(function (w) {
    if (!w || w === window) return;
    try {
      w.postMessage({ probe: "ran", kind: kind, reached: reached.join(" ") }, "*");
    } catch (error) {
      // nobody to tell
    }
  });
}
