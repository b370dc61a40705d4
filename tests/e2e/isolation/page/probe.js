// Runs in our own page. Every foreign attempt goes out first; then the page reports, through the bridge,
// what became of each attempt and that the bridge still answers it. The test reads the reports in the
// application log and watches the window title until it reads "isolation probe: done".
(function () {
  "use strict";
  var bridge = globalThis.__KESTRO_BRIDGE__;
  var foreign = "http://127.0.0.1:" + new URLSearchParams(location.search).get("port");
  var ran = [];
  window.addEventListener("message", function (event) {
    if (event.data && event.data.probe === "ran") {
      ran.push(event.data.kind + " (origin " + event.origin + ", reached: " + (event.data.reached || "nothing") + ")");
    }
  });

  function log(message) {
    return bridge.invoke("write_app_log", {
      request: { level: "info", target: "frontend.app", message: "isolation probe: " + message },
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
  function addFrame(src, sandbox) {
    var frame = document.createElement("iframe");
    if (sandbox) frame.setAttribute("sandbox", sandbox);
    frame.src = src;
    document.body.appendChild(frame);
    return frame;
  }
  // Where a frame ended up: its address while it is still of our origin (about:blank when its load was
  // refused), or that it now shows a page of another origin.
  function whereIs(frame) {
    try {
      return frame.contentWindow.location.href;
    } catch (error) {
      return "a page of another origin";
    }
  }
  // Resolves on the first click on the full-window button: window.open with a user gesture.
  function clicked() {
    var button = document.getElementById("open");
    button.hidden = false;
    return new Promise(function (resolve) {
      button.addEventListener("click", function () {
        var popup = window.open(foreign + "/popup.html");
        var link = document.createElement("a");
        link.href = foreign + "/link.html";
        link.target = "_blank";
        document.body.appendChild(link);
        link.click();
        button.hidden = true;
        resolve(popup);
      });
    });
  }

  async function run() {
    await log("bridge up");
    var frames = {
      "foreign-iframe": addFrame(foreign + "/frame.html"),
      "data-iframe": addFrame(
        "data:text/html," + encodeURIComponent("<script>(" + kestroAttack + ')("data-iframe")</' + "script>"),
      ),
      "sandboxed-iframe": addFrame("/sandboxed.html", "allow-scripts"),
    };
    var opened = clicked();
    await setTitle("isolation probe: click");
    var popup = await opened;
    await log("window.open gave " + (popup ? "a window" : "no window"));
    await setTitle("isolation probe: attacking");
    var object = document.createElement("object");
    object.data = foreign + "/object.html";
    object.type = "text/html";
    document.body.appendChild(object);
    var form = document.createElement("form");
    form.method = "post";
    form.action = foreign + "/form.html";
    form.target = "_top";
    document.body.appendChild(form);
    form.submit();
    location.href = foreign + "/top.html";
    await sleep(2500);
    Object.keys(frames).forEach(function (kind) {
      log(kind + " shows " + whereIs(frames[kind]));
    });
    ran.forEach(function (line) {
      log("ran: " + line);
    });
    await log("still working at " + location.href);
    await setTitle("isolation probe: done");
  }

  run().catch(function (error) {
    log("failed: " + String(error)).finally(function () {
      setTitle("isolation probe: failed");
    });
  });
})();
